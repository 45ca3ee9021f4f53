#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace ostrel::core {

struct Project {
    std::string id;
    std::string name;
    std::string path;
    std::string createdAt;
    // What the person allowed the tools in this project without asking again.
    bool readingAllowed = false;
    std::vector<std::vector<std::string>> allowedCommands; // exact argument lists
    bool operator==(const Project&) const = default;
};

// An action the assistant asks the user to approve.
struct Permission {
    std::string id;
    std::string action;
    std::string description;
    std::string state; // "pending", "approved" or "denied"
    // For a tool's call, what the card shows: {"kind": "read"|"edit"|"command", "path", "diff", "argv",
    // "folder"}; null for the simulated assistant's request.
    nlohmann::json details;
    bool operator==(const Permission&) const = default;
};

struct ChatMessage {
    int seq = 0;
    // "user", "assistant", "notice" (the core's own word in the conversation), or "tool" (a step: a tool's
    // call, its approval and its result, told to the model as `text`)
    std::string role;
    std::string text;
    std::string permissionID; // the permission this message asks for, or empty
    std::string at;
    std::string ending;       // an answer that did not end by itself: "stopped" or "cut"
    std::string level;        // a notice's weight: "info" or "error"
    nlohmann::json toolCalls; // an answer's calls: [{"id", "name", "arguments"}], or null
    // A step: {"call_id", "name", "input", "summary", "state": "waiting"|"running"|"done"|"failed"|
    // "denied"|"stopped", "file_hash"?, "edit"?, "exit"?}, or null
    nlohmann::json tool;
    bool operator==(const ChatMessage&) const = default;
};

struct Conversation {
    std::string id;
    std::string projectID;
    std::string title;
    std::string status; // "idle", "running" or "waiting_permission"
    std::string createdAt;
    std::string updatedAt;
    std::vector<Permission> permissions;
    std::vector<ChatMessage> messages;
    int lastSeq = 0;
    // The model server and model the conversation talks to; empty until its first turn picks them.
    std::string provider;
    std::string model;
    bool operator==(const Conversation&) const = default;

    std::vector<std::string> pendingPermissions() const;
    // Appends a message with the next sequence number.
    ChatMessage& append(std::string role, std::string text, std::string permissionID = {});
    void notice(std::string text, std::string level);
    // The step of the tool call `callID`, if there is one.
    ChatMessage* step(const std::string& callID);
    // Ends the turn's open business: pending permissions are denied, steps that wait or run are stopped
    // (their result to the model says `why`).
    void closeOpenSteps(const std::string& why);
};

struct Settings {
    std::string language; // an interface language code, or "" for the system's
    bool showColumns = true;
    // For new conversations: "anthropic", "openai", "compatible", or "" for the first provider with a key.
    std::string provider;
    std::string model;               // "" for the provider's default
    std::string compatibleURL;       // the user's OpenAI-compatible server, such as http://127.0.0.1:8080/v1
    int commandTimeoutSeconds = 300; // how long a tool's command may run
    bool operator==(const Settings&) const = default;
};

// Everything the core keeps in its data folder.
struct LibraryState {
    std::vector<Project> projects;
    std::vector<Conversation> conversations;
    Settings settings;
    bool operator==(const LibraryState&) const = default;

    Project* project(const std::string& id);
    Conversation* conversation(const std::string& id);
};

// The stored form (everything) and the API's forms (a summary of a conversation, and its full view).
void to_json(nlohmann::json& json, const Project& project);
void from_json(const nlohmann::json& json, Project& project);
void to_json(nlohmann::json& json, const Permission& permission);
void from_json(const nlohmann::json& json, Permission& permission);
void to_json(nlohmann::json& json, const ChatMessage& message);
void from_json(const nlohmann::json& json, ChatMessage& message);
void to_json(nlohmann::json& json, const Conversation& conversation);
void from_json(const nlohmann::json& json, Conversation& conversation);
void to_json(nlohmann::json& json, const Settings& settings);
void from_json(const nlohmann::json& json, Settings& settings);
void to_json(nlohmann::json& json, const LibraryState& state);
void from_json(const nlohmann::json& json, LibraryState& state);

nlohmann::json conversationSummary(const Conversation& conversation);

// Record identifiers ("p-" or "c-" and 16 hexadecimal digits) and time stamps.
std::string makeID(const std::string& prefix);
std::string timestampNow();

} // namespace ostrel::core
