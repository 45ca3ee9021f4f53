#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::coretest {

struct HttpResponse {
    long status = 0;   // 0: no answer
    std::string error; // why there is no answer
    std::string body;
    std::map<std::string, std::string> headers; // names in lower case

    nlohmann::json json() const { return nlohmann::json::parse(body); }
    // The member "message" of the member "error", or nothing.
    std::optional<std::string> errorMessage() const;
};

struct HttpRequest {
    std::string method = "GET";
    std::string path = "/";
    std::optional<std::string> body;
    std::map<std::string, std::string> headers;
};

// HTTP/1.1 requests to 127.0.0.1:`port` over one connection that stays open between them, as a browser
// keeps it. Paths are sent as they are.
class HttpSession {
public:
    explicit HttpSession(int port);
    ~HttpSession();

    HttpResponse send(const HttpRequest& request);

private:
    int port_;
    void* curl_;
};

// One request on a connection of its own.
HttpResponse send(int port, const HttpRequest& request);

// A request to the core's API with the token, and a JSON body when given.
HttpRequest apiRequest(const std::string& token, const std::string& method, const std::string& path,
                       const std::optional<nlohmann::json>& body = std::nullopt);
HttpResponse callApi(int port, const std::string& token, const std::string& method, const std::string& path,
                     const std::optional<nlohmann::json>& body = std::nullopt);

} // namespace ostrel::coretest
