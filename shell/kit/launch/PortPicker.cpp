#include "launch/PortPicker.hpp"

#include "base/FileHandle.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace ostrel::PortPicker {

namespace {

[[noreturn]] void throwErrno() {
    throw std::system_error(errno, std::generic_category());
}

} // namespace

int freeLoopbackPort() {
    // Close-on-exec so that a child spawned meanwhile by another thread does not keep the port.
    const FileHandle socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.descriptor() < 0) {
        throwErrno();
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(socket.descriptor(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.descriptor(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throwErrno();
    }
    const int port = ntohs(address.sin_port);
    if (port == 0) {
        // The kernel always picks a port for a bound stream socket; nothing in errno explains a zero.
        throw std::system_error(EADDRNOTAVAIL, std::generic_category());
    }
    return port;
}

} // namespace ostrel::PortPicker
