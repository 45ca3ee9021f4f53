#include "RunningCore.hpp"

#include <gtest/gtest.h>

namespace ostrel::coretest {

RunningCore::RunningCore(std::map<std::string, std::optional<std::string>> environment,
                         std::map<std::string, std::string> secrets)
    : dataFolder(folder.path() / "data"), environment_(std::move(environment)), secrets_(std::move(secrets)) {
    environment_.try_emplace("OSTREL_CODE_DATA_DIR", dataFolder.string());
    restart();
}

void RunningCore::restart() {
    process.reset();
    process = std::make_unique<CoreProcess>(
        CoreProcess::Launch{{"--port", std::to_string(freePort()), "--boot-stdin"},
                            environment_,
                            coreExecutable(),
                            std::nullopt});
    process->write(bootLine(token, secrets_));
    const auto ready = process->waitForReady();
    if (!ready) {
        throw std::runtime_error("the core did not report ready");
    }
    port = *ready;
}

std::optional<nlohmann::json>
RunningCore::waitForMessage(const std::string& type,
                            const std::function<bool(const nlohmann::json&)>& matches) {
    const auto line = process->waitForOutput([&](const std::string& text) {
        const auto json = nlohmann::json::parse(text, nullptr, false);
        return json.is_object() && json.value("t", "") == type && matches(json);
    });
    if (!line) {
        return std::nullopt;
    }
    return nlohmann::json::parse(*line);
}

} // namespace ostrel::coretest
