/*
 * Turns the differences between two polls into events. The earlier poll is indexed by id, each
 * current conversation is looked up there, and change() judges the pair; a conversation found in
 * only one of the polls yields nothing.
 */
#include "client/AttentionDiff.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace ostrel::AttentionDiff {

namespace {

constexpr std::string_view waitingPermission = "waiting_permission";

// Approval is tested first and wins when a turn ends in the same poll. Permissions are compared by
// value, so going from {"p1"} to {"p1", "p2"} counts even if the status stays the same, while an
// unchanged list does not.
std::optional<AttentionEvent::Kind> change(const ConversationInfo& prev, const ConversationInfo& cur) {
    const auto& before = prev.pendingPermissions;
    const bool newPermission = std::any_of(
        cur.pendingPermissions.begin(), cur.pendingPermissions.end(), [&](const std::string& permission) {
            return std::find(before.begin(), before.end(), permission) == before.end();
        });
    if (newPermission || (cur.status == waitingPermission && prev.status != waitingPermission)) {
        return AttentionEvent::Kind::needsApproval;
    }
    // Moving from "waiting_permission" to "running" stays within the busy set and is no end of a
    // turn.
    if (busy.contains(prev.status) && !busy.contains(cur.status)) {
        return AttentionEvent::Kind::turnEnded;
    }
    return std::nullopt;
}

} // namespace

std::vector<AttentionEvent> events(const std::vector<ConversationInfo>& previous,
                                   const std::vector<ConversationInfo>& current,
                                   const std::map<std::string, std::string>& projectNames) {
    // Keys and pointers refer to the strings and elements of previous, which must stay unchanged
    // while the index is in use.
    std::unordered_map<std::string_view, const ConversationInfo*> index;
    for (const auto& conversation : previous) {
        index.emplace(conversation.id, &conversation); // keeps the first entry of an id
    }
    std::vector<AttentionEvent> result;
    if (index.empty()) {
        return result;
    }
    for (const auto& cur : current) {
        const auto prev = index.find(cur.id);
        if (prev == index.end()) {
            continue;
        }
        if (const auto kind = change(*prev->second, cur)) {
            const auto project = projectNames.find(cur.projectID);
            result.push_back(
                {*kind, cur.id, cur.title, project == projectNames.end() ? "" : project->second});
        }
    }
    return result;
}

} // namespace ostrel::AttentionDiff
