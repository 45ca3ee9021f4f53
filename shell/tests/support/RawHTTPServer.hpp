#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::testing {

// An HTTP server on 127.0.0.1 that answers each connection with exactly the bytes a test gives, so
// that tests can send what no well-behaved server would: odd statuses, broken bodies, early closes,
// stalls. It records every request it reads.
class RawHTTPServer {
public:
    struct Request {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers; // names lower-cased
        std::string body;
    };
    struct Reply {
        std::string bytes;
        // Keep the connection open without another byte until the server stops.
        bool stallAfterwards = false;
    };
    using Responder = std::function<Reply(const Request&)>;

    explicit RawHTTPServer(Responder responder);
    explicit RawHTTPServer(Reply reply);
    ~RawHTTPServer();

    RawHTTPServer(const RawHTTPServer&) = delete;
    RawHTTPServer& operator=(const RawHTTPServer&) = delete;

    int port() const { return port_; }
    std::vector<Request> requests() const;

    // "HTTP/1.1 <status> X" with Content-Length, the given headers and the body, then closed.
    static Reply answer(int status, const std::string& body, const std::string& headers = "");

private:
    void acceptLoop();
    void serve(int connection);

    Responder responder_;
    int listener_ = -1;
    int port_ = 0;
    int stopPipe_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// A loopback port that nothing listens on: bound a moment ago and freed.
int freedLoopbackPort();

} // namespace ostrel::testing
