#pragma once

#include "CoreProcess.hpp"
#include "HttpClient.hpp"

#include <memory>

namespace ostrel::coretest {

// A core started with the shell boot on a data folder of its own, ready to serve.
class RunningCore {
public:
    explicit RunningCore(std::map<std::string, std::optional<std::string>> environment = {},
                         std::map<std::string, std::string> secrets = {});

    // Starts a new core on the same data folder (the old one should have ended).
    void restart();

    HttpResponse api(const std::string& method, const std::string& path,
                     const std::optional<nlohmann::json>& body = std::nullopt) const {
        return callApi(port, token, method, path, body);
    }

    // The first line of standard output that is a message of type `type` satisfying `matches`.
    std::optional<nlohmann::json> waitForMessage(
        const std::string& type, const std::function<bool(const nlohmann::json&)>& matches =
                                     [](const nlohmann::json&) { return true; });

    TemporaryFolder folder;
    std::filesystem::path dataFolder;
    std::string token = "test-token-0123456789abcdefghijklmnopqrstuvwxyzABC";
    std::unique_ptr<CoreProcess> process;
    int port = 0;

private:
    std::map<std::string, std::optional<std::string>> environment_;
    std::map<std::string, std::string> secrets_;
};

} // namespace ostrel::coretest
