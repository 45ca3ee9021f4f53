#pragma once

#include "RunningCore.hpp"
#include "StandInProvider.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace ostrel::coretest {

using nlohmann::json;

inline const std::string anthropicKey = "sk-ant-test-0123456789";
inline const std::string openAiKey = "sk-openai-test-9876543210";

// A core whose providers are the stand-in, with a key for each and one project.
struct ModelCore {
    explicit ModelCore(const json& script,
                       std::map<std::string, std::string> keys = {{"anthropic", anthropicKey},
                                                                  {"openai", openAiKey}})
        : standIn(script), core({{"OSTREL_CODE_PROVIDER_ROOT", standIn.root()}}, std::move(keys)) {
        projectID =
            core.api("POST", "/api/projects", json{{"path", core.folder.path().string()}}).json()["id"];
    }

    std::string newConversation(const json& settings = json::object()) {
        if (!settings.empty()) {
            EXPECT_EQ(core.api("PATCH", "/api/settings", settings).status, 200);
        }
        return core.api("POST", "/api/projects/" + projectID + "/conversations", json::object()).json()["id"];
    }

    json conversation(const std::string& id) const {
        return core.api("GET", "/api/conversations/" + id).json();
    }

    json waitUntil(const std::string& id, const std::function<bool(const json&)>& matches) const {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        json last;
        while (std::chrono::steady_clock::now() < deadline) {
            last = conversation(id);
            if (matches(last)) {
                return last;
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the conversation never got there; last: " << last.dump();
        return last;
    }

    // Sends `text` and waits for the turn to end.
    json turn(const std::string& id, const std::string& text) {
        EXPECT_EQ(core.api("POST", "/api/conversations/" + id + "/messages", json{{"text", text}}).status,
                  202);
        return waitUntil(id, [](const json& c) { return c["status"] == "idle"; });
    }

    StandInProvider standIn;
    RunningCore core;
    std::string projectID;
};

inline std::vector<json> messagesWithRole(const json& conversation, const std::string& role) {
    std::vector<json> found;
    for (const auto& message : conversation["messages"]) {
        if (message["role"] == role) {
            found.push_back(message);
        }
    }
    return found;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream input(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(input), {}};
}

} // namespace ostrel::coretest
