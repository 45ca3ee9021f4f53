/*
 * Builds a conversation from JSON: the two identifiers are read strictly, and the optional members
 * are type-checked before conversion so that a bad one leaves its default instead of throwing.
 */
#include "client/ConversationInfo.hpp"

#include "base/JSONValue.hpp"

#include <algorithm>

namespace ostrel {

namespace {

using json = nlohmann::json;

// The pointer refers into the given object and is valid only as long as that object is.
const json* member(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() ? &*found : nullptr;
}

} // namespace

ConversationInfo ConversationInfo::fromJSON(const json& object) {
    ConversationInfo conversation;
    // at() also throws when the value is not an object at all, so the lookups below run on objects
    // only.
    conversation.id = object.at("id").get<std::string>();
    conversation.projectID = object.at("project_id").get<std::string>();
    if (const json* title = member(object, "title"); title && title->is_string()) {
        conversation.title = title->get<std::string>();
    }
    if (const json* status = member(object, "status"); status && status->is_string()) {
        conversation.status = status->get<std::string>();
    }
    // One item that is not a string discards the whole list; an empty array passes and gives an
    // empty list.
    if (const json* pending = member(object, "pending_permissions");
        pending && pending->is_array() &&
        std::all_of(pending->begin(), pending->end(), [](const json& item) { return item.is_string(); })) {
        conversation.pendingPermissions = pending->get<std::vector<std::string>>();
    }
    // A number beyond 64 signed bits counts as another type and leaves the default.
    const json* lastSeq = member(object, "last_seq");
    if (const auto value = lastSeq ? JSONValue::int64(*lastSeq) : std::nullopt) {
        conversation.lastSeq = *value;
    }
    return conversation;
}

} // namespace ostrel
