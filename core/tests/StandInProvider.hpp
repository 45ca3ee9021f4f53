#pragma once

#include "CoreProcess.hpp"

#include <nlohmann/json.hpp>

#include <memory>

namespace ostrel::coretest {

// The stand-in model provider (stand-in-provider.mjs) as a process on 127.0.0.1, answering as `script`
// says. The core reaches it through OSTREL_CODE_PROVIDER_ROOT.
class StandInProvider {
public:
    explicit StandInProvider(const nlohmann::json& script);

    int port = 0;
    std::string root() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

    // The requests it has received so far: {"method", "path", "headers", "body", "at"}.
    std::vector<nlohmann::json> requests() const;
    // Waits until it has received `count` chat requests (POST); returns them.
    std::vector<nlohmann::json> waitForChats(std::size_t count) const;

private:
    std::unique_ptr<CoreProcess> process_;
};

} // namespace ostrel::coretest
