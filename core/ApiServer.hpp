#pragma once

#include "Assistant.hpp"
#include "BoundedHttpServer.hpp"
#include "Library.hpp"
#include "ProviderKeys.hpp"
#include "ShellChannel.hpp"
#include "StaticFiles.hpp"
#include "TokenCheck.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace ostrel::core {

// The core's HTTP side on 127.0.0.1: the API under /api (every request carries "Authorization: Bearer"
// and the launch token), the pages "/" and "/settings", and the web UI's files.
class ApiServer {
public:
    ApiServer(Library& library, Assistant& assistant, ProviderKeys& keys, const ProviderRoots& roots,
              ShellChannel& channel, const TokenCheck& token, const StaticFiles& files, std::string version);

    // Listens on 127.0.0.1:`port`, or on a free port when that one is taken (or 0). Returns the port.
    // Throws std::runtime_error.
    int bind(int port);
    // Serves until stop(); run it on a thread of its own and then waitUntilRunning().
    void run();
    void waitUntilRunning() const;
    void stop();

private:
    using JsonHandler = std::function<nlohmann::json(const httplib::Request&, httplib::Response&)>;

    void addRoutes();
    void api(const char* method, const char* pattern, JsonHandler handler);
    void page(const char* path, const char* file);
    void eventStream(const httplib::Request& request, httplib::Response& response);
    httplib::Server::HandlerResponse screen(const httplib::Request& request, httplib::Response& response);

    nlohmann::json addProject(const nlohmann::json& body, httplib::Response& response);
    nlohmann::json updateSettings(const nlohmann::json& body);
    nlohmann::json updateProject(const std::string& id, const nlohmann::json& body);

    Library& library_;
    Assistant& assistant_;
    ProviderKeys& keys_;
    const ProviderRoots& roots_;
    ShellChannel& channel_;
    const TokenCheck& token_;
    const StaticFiles& files_;
    std::string version_;
    int port_ = 0;
    BoundedHttpServer server_;
};

} // namespace ostrel::core
