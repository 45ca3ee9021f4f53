/*
 * Serves HTTP on a loopback port with replies whose bytes the test chooses and which are sent as
 * they stand. The constructor binds, listens and starts the acceptor thread; acceptLoop() gives
 * each connection a thread, where serve() reads one request, asks the responder, records the
 * request and sends the reply. The recorded requests are shared with the test thread under mutex_.
 * Threads wait for input in waitReadable(), which also watches the stop pipe, so one byte from the
 * destructor ends those waits before the joins.
 */
#include "support/RawHTTPServer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace ostrel::testing {

namespace {

// Reads errno, so it has to be called straight after the call that failed.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The port is left at zero, which makes the kernel pick a free one; portOf() finds out which. The
// socket does not listen yet, and the caller must close it.
int boundLoopbackSocket() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail("bind");
    }
    return fd;
}

int portOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("getsockname");
    }
    return ntohs(address.sin_port);
}

// Waits until fd is readable; false once the server is stopping.
bool waitReadable(int fd, int stopFd) {
    // The stop byte is never read out, so the pipe stays readable and a single write wakes every
    // waiting thread. Stopping wins when both descriptors are ready.
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return (fds[1].revents & POLLIN) == 0;
}

std::string lowercased(std::string text) {
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Expects the head without its closing blank line. "GET /a HTTP/1.1\r\nHost: x" gives the method
// "GET", the target "/a" and the header "host" with the value "x". Lines without a colon are
// skipped, and a repeated header keeps its last value.
RawHTTPServer::Request parseHead(const std::string& head) {
    RawHTTPServer::Request request;
    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    while (lineEnd != std::string::npos && lineEnd + 2 < head.size()) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd - start);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            const auto valueStart = line.find_first_not_of(' ', colon + 1);
            request.headers[lowercased(line.substr(0, colon))] =
                valueStart == std::string::npos ? "" : line.substr(valueStart);
        }
    }
    return request;
}

} // namespace

RawHTTPServer::RawHTTPServer(Responder responder) : responder_(std::move(responder)) {
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    listener_ = boundLoopbackSocket();
    if (listen(listener_, 64) != 0) {
        fail("listen");
    }
    port_ = portOf(listener_);
    // Started last, since the thread uses the listener and the stop pipe. The socket is already
    // listening, so clients can connect as soon as the constructor returns.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

RawHTTPServer::RawHTTPServer(Reply reply) : RawHTTPServer([reply](const Request&) { return reply; }) {}

RawHTTPServer::~RawHTTPServer() {
    const char stop = 's';
    (void)!write(stopPipe_[1], &stop, 1);
    // The acceptor is joined first because it appends to connections_; only then can the vector be
    // walked without a lock.
    acceptor_.join();
    for (auto& connection : connections_) {
        connection.join();
    }
    close(listener_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
}

std::vector<RawHTTPServer::Request> RawHTTPServer::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

// Extra headers must each end in "\r\n", as in "A: b\r\n", because the blank line that closes the
// head follows them directly.
RawHTTPServer::Reply RawHTTPServer::answer(int status, const std::string& body, const std::string& headers) {
    return Reply{"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n" + headers + "\r\n" + body};
}

void RawHTTPServer::acceptLoop() {
    while (waitReadable(listener_, stopPipe_[0])) {
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            connections_.emplace_back([this, connection] { serve(connection); });
        }
    }
}

void RawHTTPServer::serve(int connection) {
    std::string received;
    std::size_t headEnd = std::string::npos;
    // Size of the whole request, unknown until its head is complete. A head of 40 bytes with a
    // content-length of 5 gives 40 + 4 + 5 = 49.
    std::size_t wanted = std::string::npos;
    char buffer[4096];
    while (wanted == std::string::npos || received.size() < wanted) {
        if (!waitReadable(connection, stopPipe_[0])) {
            close(connection);
            return;
        }
        const ssize_t count = read(connection, buffer, sizeof buffer);
        // A client that leaves before its request is complete gets no reply, and the request is
        // not recorded.
        if (count <= 0) {
            close(connection);
            return;
        }
        received.append(buffer, static_cast<std::size_t>(count));
        // The search covers everything received so far, because the blank line may be split
        // between two reads.
        if (headEnd == std::string::npos && (headEnd = received.find("\r\n\r\n")) != std::string::npos) {
            const auto head = parseHead(received.substr(0, headEnd));
            const auto length = head.headers.find("content-length");
            wanted = headEnd + 4 + (length == head.headers.end() ? 0 : std::stoul(length->second));
        }
    }
    Request request = parseHead(received.substr(0, headEnd));
    request.body = received.substr(headEnd + 4);
    // Called without the lock and on the connection's thread, so a responder may run several times
    // at once.
    const Reply reply = responder_(request);
    {
        // Recorded before the reply is sent, so a test that has received its reply finds the
        // request in requests().
        const std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    std::size_t sent = 0;
    while (sent < reply.bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error instead of a SIGPIPE that would end the test process.
        const ssize_t count =
            send(connection, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(count);
    }
    // Holds the connection open and silent after the reply, discarding input, until the client
    // closes it or the server stops.
    if (reply.stallAfterwards) {
        char ignored;
        while (waitReadable(connection, stopPipe_[0]) && read(connection, &ignored, 1) > 0) {
        }
    }
    close(connection);
}

// The port was free a moment ago and nothing listens on it, so connections to it are refused
// unless another socket takes it meanwhile.
int freedLoopbackPort() {
    const int fd = boundLoopbackSocket();
    const int port = portOf(fd);
    close(fd);
    return port;
}

} // namespace ostrel::testing
