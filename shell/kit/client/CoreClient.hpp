#pragma once

#include "base/URL.hpp"
#include "client/ConversationInfo.hpp"
#include "client/CoreAPIError.hpp"
#include "client/ProjectInfo.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The client of one running core's HTTP API on 127.0.0.1, valid for its port and token only.
//
// The calls block until the whole answer is in; run them off the main thread. Any number may run at
// once from any threads, each on its own connection. They throw:
//   CoreAPIError            a status outside 200-299 (or a reply that is not HTTP), or "bad path";
//   std::system_error       in curlCategory(): no connection, time-out, a broken or oversized reply;
//   nlohmann::json::exception  a body that does not decode, or a request body that does not encode.
class CoreClient {
public:
    CoreClient(int port, std::string token);

    int port() const { return port_; }

    // "http://127.0.0.1:<port>", without a trailing "/".
    std::string baseURL() const;
    // The main page: http://127.0.0.1:<port>/?token=<token>
    URL bootstrapURL() const;
    // http://127.0.0.1:<port><path>?token=<token>[#<fragment>]; the path begins with "/".
    URL bootstrapURL(std::string_view path, std::optional<std::string_view> fragment) const;

    // The health object; an empty one when the core answers with an array.
    nlohmann::json health() const;
    std::vector<ProjectInfo> projects() const;
    ProjectInfo addProject(const std::string& path) const;
    std::vector<ConversationInfo> conversations(const std::string& projectID) const;
    void putSecret(const std::string& provider, const std::string& value) const;

private:
    // The body of a 2xx answer.
    std::string request(std::string_view method, const std::string& path,
                        const std::optional<nlohmann::json>& body = std::nullopt) const;

    int port_;
    std::string token_;
};

} // namespace ostrel
