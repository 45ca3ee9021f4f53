#include "RawConnection.hpp"

#include "CoreProcess.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <system_error>

namespace ostrel::coretest {

RawConnection::RawConnection(int port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (socket_ < 0 || ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::system_error(errno, std::generic_category(), "connecting to the core");
    }
}

RawConnection::~RawConnection() {
    ::close(socket_);
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (count <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

bool RawConnection::answerArrived() const {
    pollfd descriptor{socket_, POLLIN, 0};
    return ::poll(&descriptor, 1, 0) > 0;
}

std::optional<int> RawConnection::readStatus() {
    std::string head;
    char byte = 0;
    pollfd descriptor{socket_, POLLIN, 0};
    while (head.find("\r\n\r\n") == std::string::npos &&
           ::poll(&descriptor, 1, static_cast<int>(std::chrono::milliseconds(patience).count())) > 0 &&
           ::recv(socket_, &byte, 1, 0) == 1) {
        head.push_back(byte);
    }
    // "HTTP/1.1 413 ..."
    if (!head.starts_with("HTTP/1.1 ") || head.size() < 12) {
        return std::nullopt;
    }
    return std::stoi(head.substr(9, 3));
}

} // namespace ostrel::coretest
