#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {

// A conversation of one project, as the core's API lists it.
struct ConversationInfo {
    std::string id;
    std::string projectID;
    std::string title;
    std::string status = "idle";
    std::vector<std::string> pendingPermissions;
    std::int64_t lastSeq = 0;
    bool operator==(const ConversationInfo&) const = default;
};

} // namespace ostrel
