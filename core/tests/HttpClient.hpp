#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

namespace ostrel::coretest {

struct HttpResponse {
    long status = 0; // 0: no connection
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

// A plain HTTP/1.1 request to 127.0.0.1:`port`; the path is sent as it is.
HttpResponse send(int port, const HttpRequest& request);

// A request to the core's API with the token, and a JSON body when given.
HttpResponse callApi(int port, const std::string& token, const std::string& method, const std::string& path,
                     const std::optional<nlohmann::json>& body = std::nullopt);

} // namespace ostrel::coretest
