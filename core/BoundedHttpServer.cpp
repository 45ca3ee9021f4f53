#include "BoundedHttpServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

namespace ostrel::core {

namespace {

using namespace std::chrono_literals;

// Room beside the body for the request line, the headers and chunk framing.
constexpr std::size_t headerRoom = 64 * 1024;
// An open connection holds a worker while it waits for its next request, so the pool outnumbers the
// connections that the app and its pages keep open at once.
constexpr std::size_t workerThreads = 16;
// Few reconnections under load: each one is another trip through the listen queue.
constexpr std::size_t requestsPerConnection = 100;
// How long the rest of a refused upload is read and dropped, so that the client sees the answer instead of
// a reset, before the connection is cut.
constexpr auto lingerTime = 2s;
// How often a connection waiting for its next request checks whether the server is stopping.
constexpr auto stopCheck = 50ms;

bool waitFor(int socket, short events, std::chrono::milliseconds timeout) {
    pollfd descriptor{socket, events, 0};
    int ready;
    do {
        ready = ::poll(&descriptor, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

std::chrono::milliseconds duration(time_t seconds, time_t microseconds) {
    return std::chrono::seconds(seconds) +
           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(microseconds));
}

// Whether a request's Content-Length is over `limit` (or too large to read as a number).
bool declaresMoreThan(const httplib::Request& request, std::size_t limit) {
    const std::string text = request.get_header_value("Content-Length");
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    return error == std::errc::result_out_of_range || (error == std::errc() && length > limit);
}

bool declaresBody(const httplib::Request& request) {
    return request.has_header("Transfer-Encoding") ||
           (request.has_header("Content-Length") && request.get_header_value("Content-Length") != "0");
}

// One connection, read through a buffer and within the byte budget of the request being served.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int socket, std::chrono::milliseconds readTimeout,
                     std::chrono::milliseconds writeTimeout)
        : socket_(socket), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {}

    void beginRequest(std::size_t budget) {
        budget_ = budget;
        tooLarge_ = false;
    }
    void refuseBody() {
        budget_ = 0;
        tooLarge_ = true;
    }
    bool tooLarge() const { return tooLarge_; }
    void closeAfterResponse() { closing_ = true; }
    bool closing() const { return closing_ || tooLarge_; }

    // Whether a next request begins within `timeout`; false at once when `stopping` says so.
    template <class Stopping>
    bool waitForRequest(std::chrono::milliseconds timeout, Stopping stopping) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (begin_ == end_ && !stopping()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) {
                return false;
            }
            if (waitFor(socket_, POLLIN, std::min<std::chrono::milliseconds>(left, stopCheck))) {
                return true;
            }
        }
        return begin_ != end_;
    }

    bool is_readable() const override { return begin_ != end_ || waitFor(socket_, POLLIN, readTimeout_); }
    bool is_writable() const override { return waitFor(socket_, POLLOUT, writeTimeout_); }

    ssize_t read(char* data, size_t size) override {
        if (budget_ == 0) {
            tooLarge_ = true;
            return -1;
        }
        if (begin_ == end_) {
            if (!waitFor(socket_, POLLIN, readTimeout_)) {
                return -1;
            }
            const ssize_t count = ::recv(socket_, buffer_.data(), buffer_.size(), 0);
            if (count <= 0) {
                return count;
            }
            begin_ = 0;
            end_ = static_cast<std::size_t>(count);
        }
        const std::size_t count = std::min({size, end_ - begin_, budget_});
        std::memcpy(data, buffer_.data() + begin_, count);
        begin_ += count;
        budget_ -= count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* data, size_t size) override {
        std::size_t written = 0;
        while (written < size) {
            if (!waitFor(socket_, POLLOUT, writeTimeout_)) {
                return -1;
            }
            const ssize_t count = ::send(socket_, data + written, size - written, MSG_NOSIGNAL);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                return -1;
            }
            written += static_cast<std::size_t>(count);
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        describe(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        describe(::getsockname, ip, port);
    }

    socket_t socket() const override { return socket_; }

private:
    // The server listens on IPv4 loopback only.
    void describe(int (*name)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        char text[INET_ADDRSTRLEN] = "";
        if (name(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) {
            ip = text;
            port = ntohs(address.sin_port);
        }
    }

    int socket_;
    std::chrono::milliseconds readTimeout_;
    std::chrono::milliseconds writeTimeout_;
    std::array<char, 16 * 1024> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t budget_ = 0;
    bool tooLarge_ = false;
    bool closing_ = false;
};

// A connection is served on one worker thread from its first request to its close; the handlers that run
// for it find it here.
thread_local ConnectionStream* currentConnection = nullptr;

// Reads and drops what the client still sends, until it stops or `lingerTime` has passed.
void drainBeforeClose(int socket) {
    ::shutdown(socket, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + lingerTime;
    std::array<char, 16 * 1024> sink{};
    while (std::chrono::steady_clock::now() < deadline && waitFor(socket, POLLIN, 100ms)) {
        if (::recv(socket, sink.data(), sink.size(), 0) <= 0) {
            return;
        }
    }
}

} // namespace

BoundedHttpServer::BoundedHttpServer(std::size_t maxBodyBytes) : requestBudget_(maxBodyBytes + headerRoom) {
    set_payload_max_length(maxBodyBytes);
    set_keep_alive_max_count(requestsPerConnection);
    new_task_queue = [] { return new httplib::ThreadPool(workerThreads); };
    // A client that asks before it sends the body hears at once that it is too large.
    set_expect_100_continue_handler([](const httplib::Request&, httplib::Response& response) {
        response.status = currentConnection && currentConnection->tooLarge() ? 413 : 100;
        return response.status;
    });
}

std::optional<int> BoundedHttpServer::bindLoopback(int port) {
    if (port == 0) {
        port = bind_to_any_port("127.0.0.1");
    } else if (!bind_to_port("127.0.0.1", port)) {
        return std::nullopt;
    }
    if (port <= 0) {
        return std::nullopt;
    }
    // cpp-httplib listens with a backlog of 5; a second listen() only widens it.
    ::listen(svr_sock_, SOMAXCONN);
    return port;
}

void BoundedHttpServer::setErrorHandler(ErrorHandler handler) {
    set_error_handler([handler = std::move(handler)](const httplib::Request& request,
                                                     httplib::Response& response) {
        // A read that ran out of budget fails as a malformed request would.
        if (currentConnection && currentConnection->tooLarge() && response.status == 400) {
            response.status = 413;
        }
        try {
            handler(request, response);
        } catch (...) {
            // cpp-httplib calls this outside its own guard; an escaping exception would end the core.
            response.status = 500;
            response.set_content("The core failed to handle this request.\n", "text/plain; charset=utf-8");
        }
        // The body may be unread; what is left of it must not be taken for the next request.
        if (declaresBody(request) && currentConnection) {
            currentConnection->closeAfterResponse();
            response.set_header("Connection", "close");
        }
    });
}

bool BoundedHttpServer::process_and_close_socket(socket_t socket) {
    ConnectionStream stream(socket, duration(read_timeout_sec_, read_timeout_usec_),
                            duration(write_timeout_sec_, write_timeout_usec_));
    currentConnection = &stream;
    const auto stopping = [this] { return svr_sock_ == INVALID_SOCKET; };
    for (auto left = keep_alive_max_count_;
         left > 0 && stream.waitForRequest(std::chrono::seconds(keep_alive_timeout_sec_), stopping); --left) {
        stream.beginRequest(requestBudget_);
        bool closed = false;
        const bool answered = process_request(stream, left == 1, closed, [&](httplib::Request& request) {
            if (declaresMoreThan(request, payload_max_length_)) {
                stream.refuseBody();
                request.set_header("Connection", "close");
            }
        });
        if (!answered || closed || stream.closing()) {
            break;
        }
    }
    currentConnection = nullptr;
    if (stream.closing()) {
        drainBeforeClose(socket);
    }
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    return true;
}

} // namespace ostrel::core
