#include "StandInProvider.hpp"

namespace ostrel::coretest {

StandInProvider::StandInProvider(const nlohmann::json& script) {
    process_ = std::make_unique<CoreProcess>(
        CoreProcess::Launch{{OSTREL_TEST_STAND_IN}, {}, OSTREL_TEST_NODE, std::nullopt});
    process_->write(script.dump() + "\n");
    const auto line = process_->waitForOutput(
        [](const std::string& text) { return text.find("\"listening\"") != std::string::npos; });
    if (!line) {
        throw std::runtime_error("the stand-in provider did not start");
    }
    port = nlohmann::json::parse(*line)["port"];
}

std::vector<nlohmann::json> StandInProvider::requests() const {
    std::vector<nlohmann::json> found;
    for (const auto& line : process_->output()) {
        const auto json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_object() && json.value("t", "") == "request") {
            found.push_back(json);
        }
    }
    return found;
}

std::vector<nlohmann::json> StandInProvider::waitForChats(std::size_t count) const {
    std::size_t seen = 0;
    process_->waitForOutput([&](const std::string& line) {
        seen += line.find("\"method\":\"POST\"") != std::string::npos;
        return seen >= count;
    });
    std::vector<nlohmann::json> chats;
    for (const auto& request : requests()) {
        if (request["method"] == "POST") {
            chats.push_back(request);
        }
    }
    return chats;
}

} // namespace ostrel::coretest
