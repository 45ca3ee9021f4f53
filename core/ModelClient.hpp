#pragma once

#include "HttpTransport.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::core {

// The three kinds of model server a conversation can use: Anthropic's Messages API, OpenAI's Chat
// Completions API, and a server at the user's own address that speaks the latter (local model servers).
enum class ModelKind { anthropic, openai, compatible };

struct ModelTarget {
    ModelKind kind = ModelKind::anthropic;
    std::string root; // ends without "/": https://api.openai.com, http://127.0.0.1:8080/v1, ...
    std::string key;  // empty for a compatible server, which is sent none
    std::string model;
    std::string label; // how messages name it: "Anthropic", "OpenAI", "the model server at …"
};

// A tool the model asks to use: the call's ID, the tool's name and its arguments as JSON text (which may
// not parse).
struct ToolCall {
    std::string id;
    std::string name;
    std::string arguments;
    bool operator==(const ToolCall&) const = default;
};

struct ToolResult {
    std::string callID;
    std::string content;
    bool failed = false;
};

struct TurnMessage {
    std::string role; // "user" or "assistant"
    std::string text;
    std::vector<ToolCall> toolCalls;     // an answer's calls
    std::vector<ToolResult> toolResults; // a user turn's results of the calls before it, sent before its text
};

// Why a request to a model server failed, sorted by what the user can do about it.
struct ModelFailure {
    enum class Kind { refusedKey, noCredit, rateLimited, overloaded, contextTooLong, network, other };
    Kind kind = Kind::other;
    std::optional<int> retryAfterSeconds;
    std::string detail; // the server's own words or the network error, with any key removed

    bool retryable() const { return kind == Kind::rateLimited || kind == Kind::overloaded; }
    // What the conversation says: plain words with the next step.
    std::string describe(const ModelTarget& target) const;
};

struct StreamOutcome {
    enum class Ending { complete, cut, cancelled, failed };
    Ending ending = Ending::failed;
    ModelFailure failure;             // when failed (or cut by an error event)
    std::optional<long> promptTokens; // as the server reports them
    bool serverTruncated = false;     // the server says it cut the prompt
    bool lengthLimited = false;       // the answer stopped at its length limit
    std::vector<ToolCall> toolCalls;  // the tools the answer asks to use, in order
};

namespace ModelClient {

// Streams one answer to `messages`; each piece of text goes to `onText` as it arrives.
StreamOutcome stream(const ModelTarget& target, const std::vector<TurnMessage>& messages, int maxTokens,
                     const std::function<void(std::string_view)>& onText,
                     const std::function<bool()>& cancelled);

// The models the server lists, or nothing when it lists none or cannot be asked.
std::optional<std::vector<std::string>> listModels(const ModelTarget& target);

// The context window the server reports for the target's model (llama.cpp's /props, or the models list),
// or nothing.
std::optional<long> reportedContextWindow(const ModelTarget& target);

// Classifies an error answer of the server.
ModelFailure classify(const ModelTarget& target, const HttpOutcome& outcome);

} // namespace ModelClient

} // namespace ostrel::core
