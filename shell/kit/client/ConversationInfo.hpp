#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {

// A conversation of one project, as the core lists it.
struct ConversationInfo {
    std::string id;
    std::string projectID;
    std::string title = "";
    std::string status = "idle";
    std::vector<std::string> pendingPermissions;
    std::int64_t lastSeq = 0;

    bool operator==(const ConversationInfo&) const = default;

    // "id" and "project_id" are required (a missing one, null or another type throws
    // nlohmann::json::exception); every other member falls back to its default on its own.
    static ConversationInfo fromJSON(const nlohmann::json& object);
};

} // namespace ostrel
