/*
 * Turns one JSON object into a conversation, strict about its two identifiers and lenient about
 * the rest. A missing or mistyped identifier throws, while any other field that is missing or of
 * the wrong type keeps its default.
 */
#include "ConversationInfo.hpp"

#include <algorithm>
#include <limits>

namespace ostrel {

namespace {

using json = nlohmann::json;

const json* member(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() ? &*found : nullptr;
}

} // namespace

ConversationInfo ConversationInfo::fromJSON(const json& object) {
    ConversationInfo conversation;
    conversation.id = object.at("id").get<std::string>();
    conversation.projectID = object.at("project_id").get<std::string>();
    if (const json* title = member(object, "title"); title && title->is_string()) {
        conversation.title = title->get<std::string>();
    }
    if (const json* status = member(object, "status"); status && status->is_string()) {
        conversation.status = status->get<std::string>();
    }
    // The list is taken whole or not at all: one item that isn't a string, as in ["a", 1], leaves
    // it empty.
    if (const json* pending = member(object, "pending_permissions");
        pending && pending->is_array() &&
        std::all_of(pending->begin(), pending->end(), [](const json& item) { return item.is_string(); })) {
        conversation.pendingPermissions = pending->get<std::vector<std::string>>();
    }
    // An unsigned number too large for the field counts as another type.
    if (const json* lastSeq = member(object, "last_seq");
        lastSeq && lastSeq->is_number_integer() &&
        !(lastSeq->is_number_unsigned() &&
          lastSeq->get<std::uint64_t>() >
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
        conversation.lastSeq = lastSeq->get<std::int64_t>();
    }
    return conversation;
}

} // namespace ostrel
