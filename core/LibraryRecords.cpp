/*
 * Keeps conversations up to date in memory and converts the library's records to and from JSON. A
 * message enters a conversation through append(), which numbers and dates it; step() finds a
 * tool's step again, and closeOpenSteps() settles what a turn leaves open. nlohmann::json finds
 * the to_json and from_json overloads by argument-dependent lookup, so converting a LibraryState
 * walks down through its conversations to single messages. Nothing here takes a lock, so threads
 * that share a state must agree on one of their own.
 */
#include "LibraryRecords.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

namespace ostrel::core {

std::vector<std::string> Conversation::pendingPermissions() const {
    std::vector<std::string> pending;
    for (const auto& permission : permissions) {
        if (permission.state == "pending") {
            pending.push_back(permission.id);
        }
    }
    return pending;
}

// lastSeq is raised before it is used, so a new conversation's first message gets 1 and the next
// one 2. One reading of the clock serves both updatedAt and the message's own time, which keeps
// the two equal. The returned reference points into the vector and may dangle after the next
// append, so use it at once, as notice() does.
ChatMessage& Conversation::append(std::string role, std::string text, std::string permissionID) {
    const std::string now = timestampNow();
    updatedAt = now;
    return messages.emplace_back(
        ChatMessage{++lastSeq, std::move(role), std::move(text), std::move(permissionID), now, {}, {}, {}, {}});
}

void Conversation::notice(std::string text, std::string level) {
    append("notice", std::move(text)).level = std::move(level);
}

ChatMessage* Conversation::step(const std::string& callID) {
    // is_object() has to come first: value() throws on the null that a message without a step
    // holds. The pointer returned below is good only until messages grows.
    const auto found = std::ranges::find_if(messages, [&](const ChatMessage& message) {
        return message.tool.is_object() && message.tool.value("call_id", "") == callID;
    });
    return found == messages.end() ? nullptr : &*found;
}

void Conversation::closeOpenSteps(const std::string& why) {
    // Both passes change records in place: no message is added, and lastSeq and updatedAt stay as
    // they are.
    for (auto& permission : permissions) {
        if (permission.state == "pending") {
            permission.state = "denied";
        }
    }
    for (auto& message : messages) {
        if (message.tool.is_object() &&
            (message.tool.value("state", "") == "waiting" || message.tool.value("state", "") == "running")) {
            // The step's former text gives way to `why`, while a step already "done" or "failed"
            // keeps its result.
            message.tool["state"] = "stopped";
            message.text = why;
        }
    }
}

// A linear search that gives the first match or null. The pointer leads into the vector, so adding
// or removing projects can invalidate it; conversation() works the same way.
Project* LibraryState::project(const std::string& id) {
    auto found = std::ranges::find(projects, id, &Project::id);
    return found == projects.end() ? nullptr : &*found;
}

Conversation* LibraryState::conversation(const std::string& id) {
    auto found = std::ranges::find(conversations, id, &Conversation::id);
    return found == conversations.end() ? nullptr : &*found;
}

void to_json(nlohmann::json& json, const Project& project) {
    json = {{"id", project.id},
            {"name", project.name},
            {"path", project.path},
            {"created_at", project.createdAt},
            {"reading_allowed", project.readingAllowed},
            {"allowed_commands", project.allowedCommands}};
}

// Fields read with at() are required and throw when missing; those read with value() fall back to
// a default, so a record without them still loads. A field of the wrong type throws in both cases,
// and the project may then be half filled.
void from_json(const nlohmann::json& json, Project& project) {
    json.at("id").get_to(project.id);
    json.at("name").get_to(project.name);
    json.at("path").get_to(project.path);
    project.createdAt = json.value("created_at", "");
    project.readingAllowed = json.value("reading_allowed", false);
    project.allowedCommands = json.value("allowed_commands", std::vector<std::vector<std::string>>{});
}

void to_json(nlohmann::json& json, const Permission& permission) {
    json = {{"id", permission.id},
            {"action", permission.action},
            {"description", permission.description},
            {"state", permission.state}};
    // Null details are left out, and from_json turns the missing key back into null, so a
    // permission compares equal after a round trip.
    if (!permission.details.is_null()) {
        json["details"] = permission.details;
    }
}

void from_json(const nlohmann::json& json, Permission& permission) {
    json.at("id").get_to(permission.id);
    json.at("action").get_to(permission.action);
    json.at("description").get_to(permission.description);
    json.at("state").get_to(permission.state);
    permission.details = json.value("details", nlohmann::json());
}

void to_json(nlohmann::json& json, const ChatMessage& message) {
    json = {{"seq", message.seq}, {"role", message.role}, {"text", message.text}, {"at", message.at}};
    // From here on a field is written only when it holds something. from_json gives a missing one
    // the same empty or null value, so leaving it out loses nothing.
    if (!message.permissionID.empty()) {
        json["permission_id"] = message.permissionID;
    }
    if (!message.ending.empty()) {
        json["ending"] = message.ending;
    }
    if (!message.level.empty()) {
        json["level"] = message.level;
    }
    if (!message.toolCalls.is_null()) {
        json["tool_calls"] = message.toolCalls;
    }
    if (!message.tool.is_null()) {
        json["tool"] = message.tool;
    }
}

void from_json(const nlohmann::json& json, ChatMessage& message) {
    json.at("seq").get_to(message.seq);
    json.at("role").get_to(message.role);
    json.at("text").get_to(message.text);
    message.permissionID = json.value("permission_id", "");
    message.at = json.value("at", "");
    message.ending = json.value("ending", "");
    message.level = json.value("level", "");
    message.toolCalls = json.value("tool_calls", nlohmann::json());
    message.tool = json.value("tool", nlohmann::json());
}

// The pending identifiers are worked out from the permissions' states on each call. from_json does
// not read them back, so the states remain the single source.
nlohmann::json conversationSummary(const Conversation& conversation) {
    return {{"id", conversation.id},
            {"project_id", conversation.projectID},
            {"title", conversation.title},
            {"status", conversation.status},
            {"pending_permissions", conversation.pendingPermissions()},
            {"last_seq", conversation.lastSeq},
            {"created_at", conversation.createdAt},
            {"updated_at", conversation.updatedAt},
            {"provider", conversation.provider},
            {"model", conversation.model}};
}

void to_json(nlohmann::json& json, const Conversation& conversation) {
    // The full form is the summary plus two lists, so a field added to the summary appears in
    // both.
    json = conversationSummary(conversation);
    json["permissions"] = conversation.permissions;
    json["messages"] = conversation.messages;
}

void from_json(const nlohmann::json& json, Conversation& conversation) {
    json.at("id").get_to(conversation.id);
    json.at("project_id").get_to(conversation.projectID);
    json.at("title").get_to(conversation.title);
    json.at("status").get_to(conversation.status);
    json.at("last_seq").get_to(conversation.lastSeq);
    json.at("permissions").get_to(conversation.permissions);
    json.at("messages").get_to(conversation.messages);
    conversation.createdAt = json.value("created_at", "");
    conversation.updatedAt = json.value("updated_at", "");
    conversation.provider = json.value("provider", "");
    conversation.model = json.value("model", "");
}

void to_json(nlohmann::json& json, const Settings& settings) {
    json = {{"language", settings.language},
            {"show_columns", settings.showColumns},
            {"provider", settings.provider},
            {"model", settings.model},
            {"compatible_url", settings.compatibleURL},
            {"command_timeout_seconds", settings.commandTimeoutSeconds}};
}

// Every field has a fallback, so an empty object loads too, with columns shown and 300 seconds for
// commands. Keep these values equal to the initialisers in Settings, which apply when a library
// has no "settings" at all.
void from_json(const nlohmann::json& json, Settings& settings) {
    settings.language = json.value("language", "");
    settings.showColumns = json.value("show_columns", true);
    settings.provider = json.value("provider", "");
    settings.model = json.value("model", "");
    settings.compatibleURL = json.value("compatible_url", "");
    settings.commandTimeoutSeconds = json.value("command_timeout_seconds", 300);
}

void to_json(nlohmann::json& json, const LibraryState& state) {
    json = {{"version", 1},
            {"projects", state.projects},
            {"conversations", state.conversations},
            {"settings", state.settings}};
}

void from_json(const nlohmann::json& json, LibraryState& state) {
    // Checked before any record is read, so a library of another version leaves `state` untouched.
    // The number must match the one to_json writes.
    if (json.at("version").get<int>() != 1) {
        throw std::invalid_argument("unsupported library version");
    }
    json.at("projects").get_to(state.projects);
    json.at("conversations").get_to(state.conversations);
    state.settings = json.value("settings", Settings{});
}

std::string makeID(const std::string& prefix) {
    // Each thread seeds a generator of its own, so no lock is needed. Identifiers are not compared
    // with existing ones; their uniqueness rests on 64 random bits.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    // Sixteen digits and the closing zero byte. Small numbers are padded, so 255 ends in "00ff"
    // and the length stays the same.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(generator()));
    return prefix + "-" + digits;
}

std::string timestampNow() {
    // Seconds and milliseconds come from this one reading; two readings could straddle a second
    // and give a stamp that is off by almost one.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char stamp[40];
    // Milliseconds are padded to three digits, so 7 becomes ".007Z". With a fixed width and UTC
    // throughout, stamps sort by time when compared as text.
    std::snprintf(stamp, sizeof stamp, "%s.%03dZ", text, static_cast<int>(milliseconds));
    return stamp;
}

} // namespace ostrel::core
