#pragma once

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <optional>

namespace ostrel::core {

// cpp-httplib's server with limits that no framing gets around. A request may read its headers and at most
// `maxBodyBytes` of body (with some room for chunk framing) from its connection; a declared length over the
// limit is refused before any of the body is read (or, when the client asks first, sent); and an error answer
// to a request with a body ends the connection, so that an unread body is never read as the next request. It
// listens with the system's full backlog, so that a burst of connections waits in the queue instead of being
// dropped.
class BoundedHttpServer : public httplib::Server {
public:
    using ErrorHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit BoundedHttpServer(std::size_t maxBodyBytes);

    // Listens on 127.0.0.1:`port`, or on any free port when `port` is 0. Returns the port, or nothing.
    std::optional<int> bindLoopback(int port);

    // Sets what fills in an error answer (status 400 and up). An answer to a request whose body was
    // refused for its size reaches it as 413.
    void setErrorHandler(ErrorHandler handler);

private:
    bool process_and_close_socket(socket_t socket) override;

    std::size_t requestBudget_;
};

} // namespace ostrel::core
