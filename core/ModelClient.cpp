/*
 * Speaks to the Anthropic API and to OpenAI-style chat APIs, and hides their differences from the
 * caller. stream() sends a conversation and passes the reply's bytes to an SSE parser, whose
 * events go to one handler per API; both handlers fill the same StreamOutcome and hand text on as
 * it arrives. Failures from a status, an error body or an event in the stream go through
 * classifyError(), and describe() words them for the user. Two smaller calls ask a server for its
 * models and its context window. No state is kept between calls.
 */
#include "ModelClient.hpp"

#include "SseParser.hpp"
#include "Utf8.hpp"
#include "tools/ToolBox.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <map>

namespace ostrel::core {

namespace {

using nlohmann::json;

constexpr const char* anthropicVersion = "2023-06-01";
constexpr std::size_t detailLength = 300;

// Changes ASCII letters only. It is for labels that open a sentence, so "the model server at …"
// becomes "The model server at …" while "Anthropic" stays as it is.
std::string capitalised(std::string text) {
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') {
        text.front() = static_cast<char>(text.front() - 'a' + 'A');
    }
    return text;
}

// A server's words may quote the key it refused; they never reach the conversation with it.
std::string withoutKey(std::string text, const std::string& key) {
    // An empty key must be skipped, since find() matches an empty string everywhere and the loop
    // would not end. The key is replaced before the text is shortened; the other way round, a key
    // lying across the cut would leave its first part behind.
    if (!key.empty()) {
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
            text.replace(at, key.size(), "[key]");
        }
    }
    text = Utf8::valid(text);
    return text.size() > detailLength ? text.substr(0, detailLength) + "…" : text;
}

bool mentions(const std::string& text, std::initializer_list<const char*> needles) {
    std::string lower = text;
    // Only the text is lowered, so needles must be written in lower case. The unsigned char
    // parameter matters because tolower() is undefined for negative values, which bytes above 127
    // can be.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::ranges::any_of(needles,
                               [&](const char* needle) { return lower.find(needle) != std::string::npos; });
}

std::optional<int> retryAfter(const HttpOutcome& outcome) {
    const auto found = outcome.headers.find("retry-after");
    if (found == outcome.headers.end()) {
        return std::nullopt;
    }
    int seconds = -1;
    const auto& text = found->second;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // Only a number of seconds counts: "120" gives 120, while the header's other form, a date,
    // does not start with a digit and gives nothing, as does "-3".
    return error == std::errc() && seconds >= 0 ? std::optional(seconds) : std::nullopt;
}

// The error object of either API: {"error": {"type", "message", "code"}}.
ModelFailure classifyError(const ModelTarget& target, long status, const json& error) {
    const std::string type = error.is_object() ? error.value("type", "") : "";
    // Read only when it is a string, because value() with a text default throws if "code" is there
    // as null or a number.
    const std::string code = error.is_object() && error.contains("code") && error["code"].is_string()
                                 ? error["code"].get<std::string>()
                                 : "";
    const std::string message = error.is_object() ? error.value("message", "") : "";
    ModelFailure failure;
    failure.detail = withoutKey(message.empty() ? "HTTP " + std::to_string(status) : message, target.key);
    using Kind = ModelFailure::Kind;
    // The order of these tests decides. A 429 with the code "insufficient_quota" must end here,
    // because waiting does not refill an account; tested later, it would pass for a rate limit.
    // Likewise a 400 whose message says "prompt is too long" is recognised by its words, as the
    // status alone tells too little. What matches no test keeps the default kind.
    if (status == 402 || code == "insufficient_quota" || mentions(message, {"credit balance", "quota"})) {
        failure.kind = Kind::noCredit;
    } else if (status == 401 || status == 403 || type == "authentication_error" ||
               type == "permission_error" || code == "invalid_api_key") {
        failure.kind = Kind::refusedKey;
    } else if (status == 413 || code == "context_length_exceeded" || type == "request_too_large" ||
               mentions(message,
                        {"prompt is too long", "context length", "context window", "maximum context"})) {
        failure.kind = Kind::contextTooLong;
    } else if (status == 429 || type == "rate_limit_error") {
        failure.kind = Kind::rateLimited;
    } else if (status == 529 || status == 500 || status == 502 || status == 503 || status == 504 ||
               type == "overloaded_error" || type == "api_error") {
        failure.kind = Kind::overloaded;
    }
    return failure;
}

json errorObject(const std::string& body) {
    // With exceptions off, a body that is not JSON, such as a proxy's HTML page, gives a discarded
    // value and so ends as an empty object. The status then has to do for classifyError().
    const json parsed = json::parse(body, nullptr, false);
    if (parsed.is_object() && parsed.contains("error")) {
        // Some servers send the error as plain text; it is wrapped so that callers find it under
        // "message" as usual.
        return parsed["error"].is_object() ? parsed["error"] : json{{"message", parsed["error"]}};
    }
    return json::object();
}

std::vector<std::string> headersFor(const ModelTarget& target) {
    std::vector<std::string> headers{"Content-Type: application/json"};
    if (target.kind == ModelKind::anthropic) {
        headers.push_back("x-api-key: " + target.key);
        headers.push_back(std::string("anthropic-version: ") + anthropicVersion);
    } else if (!target.key.empty()) {
        // A server without a key gets no Authorization header at all, rather than an empty one.
        headers.push_back("Authorization: Bearer " + target.key);
    }
    return headers;
}

// The address of an API path: the two providers put their APIs under /v1; a compatible server's address
// already names its API's folder.
std::string endpoint(const ModelTarget& target, const std::string& path) {
    return target.root + (target.kind == ModelKind::compatible ? "" : "/v1") + path;
}

// Anthropic: typed events; text arrives in "text_delta" deltas, the end in "message_stop".
// Tool calls arrive as content blocks of their own, their arguments as pieces of JSON text.
void anthropicEvent(const SseParser::Event& event, const json& data, StreamOutcome& outcome,
                    const ModelTarget& target, const std::function<void(std::string_view)>& onText,
                    std::map<long, std::size_t>& toolBlocks) {
    if (event.name == "message_start") {
        const auto usage = data.value("/message/usage"_json_pointer, json::object());
        if (usage.contains("input_tokens") && usage["input_tokens"].is_number()) {
            outcome.promptTokens = usage["input_tokens"].get<long>();
        }
    } else if (event.name == "content_block_start") {
        const auto block = data.value("content_block", json::object());
        if (block.is_object() && block.value("type", "") == "tool_use" &&
            data.value("index", json()).is_number()) {
            // Block indexes count text blocks too, so they differ from positions in toolCalls.
            // With text in block 0 and a call in block 1, the map holds 1 -> 0, and later pieces
            // for block 1 go to toolCalls[0].
            toolBlocks[data["index"].get<long>()] = outcome.toolCalls.size();
            // Arguments start empty and grow with the deltas. A call that gets none keeps "",
            // which argumentsOf() later turns into an empty object.
            outcome.toolCalls.push_back({block.value("id", ""), block.value("name", ""), ""});
        }
    } else if (event.name == "content_block_delta") {
        const auto delta = data.value("delta", json::object());
        if (delta.value("type", "") == "text_delta" && delta.contains("text") && delta["text"].is_string()) {
            onText(delta["text"].get_ref<const std::string&>());
        } else if (delta.value("type", "") == "input_json_delta" &&
                   delta.value("partial_json", json()).is_string() &&
                   data.value("index", json()).is_number()) {
            // Pieces for a block that was not registered as a tool call are dropped.
            if (const auto found = toolBlocks.find(data["index"].get<long>()); found != toolBlocks.end()) {
                outcome.toolCalls[found->second].arguments += delta["partial_json"].get<std::string>();
            }
        }
    } else if (event.name == "message_delta") {
        outcome.lengthLimited = data.value("/delta/stop_reason"_json_pointer, json()) == "max_tokens";
    } else if (event.name == "message_stop") {
        outcome.ending = StreamOutcome::Ending::complete;
    } else if (event.name == "error") {
        outcome.ending = StreamOutcome::Ending::failed;
        // The reply had already begun with a good status, so 200 is passed and the error's type,
        // code and message decide the kind.
        outcome.failure = classifyError(target, 200, data.value("error", json::object()));
    }
}

// OpenAI: untyped chunks with "choices[0].delta.content", and tool calls in "delta.tool_calls" by index
// with their arguments in pieces; the end is the line "[DONE]".
void openAiEvent(const SseParser::Event& event, StreamOutcome& outcome, const ModelTarget& target,
                 const std::function<void(std::string_view)>& onText,
                 std::map<long, std::size_t>& toolCalls) {
    // Must be tested before parsing, as this closing line is no valid JSON document of the kind
    // the chunks are.
    if (event.data == "[DONE]") {
        outcome.ending = StreamOutcome::Ending::complete;
        return;
    }
    const json data = json::parse(event.data, nullptr, false);
    if (!data.is_object()) {
        return;
    }
    if (data.contains("error")) {
        outcome.ending = StreamOutcome::Ending::failed;
        outcome.failure = classifyError(target, 200, errorObject(event.data));
        return;
    }
    // With usage reporting on, the last chunk has an empty "choices" list and carries only the
    // token count. That is why the list is checked here and "usage" is read outside this block.
    if (data.contains("choices") && data["choices"].is_array() && !data["choices"].empty()) {
        const auto& choice = data["choices"][0];
        const auto content = choice.value("/delta/content"_json_pointer, json());
        // Content is null or missing in chunks that carry only tool calls.
        if (content.is_string()) {
            onText(content.get_ref<const std::string&>());
        }
        const auto calls = choice.value("/delta/tool_calls"_json_pointer, json());
        for (const auto& call : calls.is_array() ? calls : json::array()) {
            if (!call.is_object() || !call.value("index", json()).is_number()) {
                continue;
            }
            const long index = call["index"].get<long>();
            // The first chunk for an index opens a new call, and the map remembers its place.
            // Indexes 0 and 2 would thus fill positions 0 and 1.
            if (!toolCalls.contains(index)) {
                toolCalls[index] = outcome.toolCalls.size();
                outcome.toolCalls.emplace_back();
            }
            auto& known = outcome.toolCalls[toolCalls[index]];
            // An identifier arrives whole and is replaced, while name and arguments are joined:
            // the pieces {"path": and "a.txt"} make {"path":"a.txt"}.
            if (call.value("id", json()).is_string()) {
                known.id = call["id"].get<std::string>();
            }
            const auto function = call.value("function", json::object());
            if (function.is_object() && function.value("name", json()).is_string()) {
                known.name += function["name"].get<std::string>();
            }
            if (function.is_object() && function.value("arguments", json()).is_string()) {
                known.arguments += function["arguments"].get<std::string>();
            }
        }
        if (choice.value("finish_reason", json()) == "length") {
            outcome.lengthLimited = true;
        }
    }
    if (data.contains("usage") && data["usage"].is_object() && data["usage"].contains("prompt_tokens") &&
        data["usage"]["prompt_tokens"].is_number()) {
        outcome.promptTokens = data["usage"]["prompt_tokens"].get<long>();
    }
    // Kept apart from lengthLimited, which tells that the answer hit its own limit.
    if (data.value("truncated", false) == true) {
        outcome.serverTruncated = true;
    }
}

// A call's arguments as an object; arguments that do not parse are sent as none (the call's result said
// so to the model).
json argumentsOf(const ToolCall& call) {
    json input = json::parse(call.arguments, nullptr, false);
    // Valid JSON that is not an object, such as [1], also becomes {}, since both APIs expect named
    // arguments.
    return input.is_object() ? input : json::object();
}

json anthropicMessage(const TurnMessage& message) {
    if (message.toolCalls.empty() && message.toolResults.empty()) {
        return {{"role", message.role}, {"content", message.text}};
    }
    json content = json::array();
    // Order matters: Anthropic wants the results of tool calls at the start of the message that
    // follows those calls, so text comes after them. Calls go last, behind the text that led to
    // them.
    for (const auto& result : message.toolResults) {
        content.push_back({{"type", "tool_result"},
                           {"tool_use_id", result.callID},
                           {"content", result.content},
                           {"is_error", result.failed}});
    }
    // The API refuses empty text blocks, so an answer made up only of calls gets none.
    if (!message.text.empty()) {
        content.push_back({{"type", "text"}, {"text", message.text}});
    }
    for (const auto& call : message.toolCalls) {
        content.push_back(
            {{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", argumentsOf(call)}});
    }
    return {{"role", message.role}, {"content", content}};
}

void addOpenAiMessages(json& list, const TurnMessage& message) {
    // One TurnMessage can become several here, because this API takes each result as a message of
    // its own with the role "tool". It has no field for failure, so only the content can tell the
    // model about it.
    for (const auto& result : message.toolResults) {
        list.push_back({{"role", "tool"}, {"tool_call_id", result.callID}, {"content", result.content}});
    }
    if (message.toolCalls.empty()) {
        // A message that held only results is complete by now and must not add an empty one. One
        // with neither text nor results is still sent, so no turn drops out.
        if (!message.text.empty() || message.toolResults.empty()) {
            list.push_back({{"role", message.role}, {"content", message.text}});
        }
        return;
    }
    json calls = json::array();
    for (const auto& call : message.toolCalls) {
        // This API wants the arguments as JSON text inside a string, not as an object. Parsing and
        // dumping them again ensures that the text is a valid object even when the model's own was
        // not.
        calls.push_back({{"id", call.id},
                         {"type", "function"},
                         {"function", {{"name", call.name}, {"arguments", argumentsOf(call).dump()}}}});
    }
    list.push_back({{"role", "assistant"},
                    {"content", message.text.empty() ? json() : json(message.text)},
                    {"tool_calls", calls}});
}

// Builds the whole request from the conversation each time, as the server is sent the full history
// with every turn. The tools take a different form for each API, so they are chosen together with
// the message format.
json requestBody(const ModelTarget& target, const std::vector<TurnMessage>& messages, int maxTokens) {
    json list = json::array();
    for (const auto& message : messages) {
        if (target.kind == ModelKind::anthropic) {
            list.push_back(anthropicMessage(message));
        } else {
            addOpenAiMessages(list, message);
        }
    }
    json body{{"model", target.model}, {"messages", list}, {"stream", true}};
    if (target.kind == ModelKind::anthropic) {
        // Anthropic requires this limit. For OpenAI itself maxTokens is not sent at all, so there
        // the model's own limit applies.
        body["max_tokens"] = maxTokens;
        body["tools"] = ToolBox::anthropicTools();
    } else {
        body["tools"] = ToolBox::openAiTools();
        // Without this option a streamed reply has no token count, and promptTokens would not be
        // filled.
        body["stream_options"] = {{"include_usage", true}};
        if (target.kind == ModelKind::compatible) {
            body["max_tokens"] = maxTokens;
        }
    }
    return body;
}

std::optional<json> getJson(const ModelTarget& target, const std::string& url) {
    std::string body;
    const auto outcome = HttpTransport::perform(
        {"GET", url, headersFor(target), {}, std::chrono::seconds(20)},
        [&](std::string_view bytes) {
            // Tested before appending, so the body can pass 4 MiB by one piece at most, and the
            // rest is dropped. A body cut short this way no longer parses and gives nothing.
            if (body.size() < (4 << 20)) {
                body.append(bytes);
            }
        },
        [] { return false; });
    // The reason for a failure is lost here on purpose of simplicity: callers learn only that
    // there is no answer and fall back on something else.
    if (outcome.status != 200) {
        return std::nullopt;
    }
    json parsed = json::parse(body, nullptr, false);
    return parsed.is_discarded() ? std::nullopt : std::optional(std::move(parsed));
}

std::optional<long> positive(const json& value) {
    // Rejects zero, negative numbers, fractions and numbers sent as text, so a server's
    // placeholder 0 does not pass for a window.
    return value.is_number_integer() && value.get<long>() > 0 ? std::optional(value.get<long>())
                                                              : std::nullopt;
}

} // namespace

std::string ModelFailure::describe(const ModelTarget& target) const {
    // A user's own server has no key or account to put right, so its sentences quote the server's
    // words instead and point to its address.
    const bool keyed = target.kind != ModelKind::compatible;
    const std::string& label = target.label;
    switch (kind) {
    case Kind::refusedKey:
        return keyed ? "The " + label + " key was refused. Change it in Settings."
                     : capitalised(label) + " refused the request (" + detail +
                           "). Check the server address in Settings.";
    case Kind::noCredit:
        return keyed ? "The " + label + " account has no credit or quota left. Add credit with " + label +
                           ", then send your message again."
                     : capitalised(label) + " says its quota is used up (" + detail + ").";
    case Kind::rateLimited:
        return capitalised(label) + " kept limiting requests, so Code stopped trying. Wait a minute, then "
                                    "send your message again.";
    case Kind::overloaded:
        return capitalised(label) + " is overloaded right now, and retrying did not help. Try again in a few "
                                    "minutes.";
    case Kind::contextTooLong:
        return "This conversation is too long for the model. Start a new conversation, or choose a model "
               "with a "
               "larger context window in Settings.";
    case Kind::network:
        return capitalised(label) + " could not be reached (" + detail +
               "). Check the network connection, then send your message again.";
    // Leaves the switch for the general sentence below, which suits any failure that has no advice
    // of its own.
    case Kind::other:
        break;
    }
    return capitalised(label) + " could not answer (" + detail +
           "). Send your message again, or choose another "
           "model in Settings.";
}

ModelFailure ModelClient::classify(const ModelTarget& target, const HttpOutcome& outcome) {
    // Status 0 means that no reply came. A connection that broke during a good reply is a network
    // failure too, but from 400 up the server's own explanation counts for more than a broken
    // connection.
    if (outcome.status == 0 || (!outcome.networkError.empty() && outcome.status < 400)) {
        return {ModelFailure::Kind::network, std::nullopt, withoutKey(outcome.networkError, target.key)};
    }
    auto failure = classifyError(target, outcome.status, errorObject(outcome.errorBody));
    failure.retryAfterSeconds = retryAfter(outcome);
    return failure;
}

StreamOutcome ModelClient::stream(const ModelTarget& target, const std::vector<TurnMessage>& messages,
                                  int maxTokens, const std::function<void(std::string_view)>& onText,
                                  const std::function<bool()>& cancelled) {
    StreamOutcome outcome;
    // Both handlers change this value only on an explicit end or error, so a connection that just
    // closes is never taken for a complete answer.
    outcome.ending = StreamOutcome::Ending::cut; // until the stream says it is complete
    bool receivedText = false;
    const auto text = [&](std::string_view piece) {
        // Remembers whether the caller has been given any text; that decides below whether an
        // error makes the turn fail or only cuts it short.
        receivedText = receivedText || !piece.empty();
        onText(piece);
    };
    std::map<long, std::size_t> toolIndexes; // a stream's tool call or block index -> outcome.toolCalls
    SseParser parser([&](const SseParser::Event& event) {
        // "cut" doubles as the mark of a stream still open. Once a handler has set another ending,
        // an extra event can neither add text nor overwrite it.
        if (outcome.ending != StreamOutcome::Ending::cut) {
            return; // nothing after the end or an error counts
        }
        if (target.kind == ModelKind::anthropic) {
            const json data = json::parse(event.data, nullptr, false);
            if (data.is_object()) {
                anthropicEvent(event, data, outcome, target, text, toolIndexes);
            }
        } else {
            openAiEvent(event, outcome, target, text, toolIndexes);
        }
    });
    auto headers = headersFor(target);
    headers.push_back("Accept: text/event-stream");
    const auto http = HttpTransport::perform(
        {"POST", endpoint(target, target.kind == ModelKind::anthropic ? "/messages" : "/chat/completions"),
         headers,
         requestBody(target, messages, maxTokens).dump(-1, ' ', false, json::error_handler_t::replace)},
        [&](std::string_view bytes) { parser.feed(bytes); }, cancelled);
    // The transport's result is weighed after the stream's, and cancelling comes first, even if
    // the answer had just been completed. An error status comes next. A complete answer matches
    // none of these branches, so a connection error after its end does no harm.
    if (http.cancelled) {
        outcome.ending = StreamOutcome::Ending::cancelled;
    } else if (http.status >= 400 || http.status == 0) {
        outcome.ending = StreamOutcome::Ending::failed;
        outcome.failure = classify(target, http);
    } else if (outcome.ending == StreamOutcome::Ending::failed && receivedText) {
        outcome.ending = StreamOutcome::Ending::cut; // an error event in the middle: what arrived stays
    } else if (outcome.ending == StreamOutcome::Ending::cut) {
        outcome.failure = {ModelFailure::Kind::network, std::nullopt,
                           http.networkError.empty() ? "the stream ended early" : http.networkError};
    }
    return outcome;
}

// Nothing means that the server gave no usable list, whereas an empty vector means that it listed
// no models. Entries without a text "id" are skipped, and the server's order is kept.
std::optional<std::vector<std::string>> ModelClient::listModels(const ModelTarget& target) {
    const auto answer = getJson(target, endpoint(target, "/models"));
    if (!answer || !answer->is_object() || !answer->contains("data") || !(*answer)["data"].is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> models;
    for (const auto& entry : (*answer)["data"]) {
        if (entry.is_object() && entry.contains("id") && entry["id"].is_string()) {
            models.push_back(entry["id"]);
        }
    }
    return models;
}

std::optional<long> ModelClient::reportedContextWindow(const ModelTarget& target) {
    // llama.cpp answers /props at its root, beside the API's /v1.
    std::string root = target.root;
    if (root.ends_with("/v1")) {
        root.resize(root.size() - 3);
    }
    // Asked first because n_ctx is the window the server actually runs with; the model list may
    // only tell what the model was trained for.
    if (const auto props = getJson(target, root + "/props"); props && props->is_object()) {
        if (auto window = positive(props->value("/default_generation_settings/n_ctx"_json_pointer, json()))) {
            return window;
        }
    }
    const auto models = getJson(target, endpoint(target, "/models"));
    if (!models || !models->is_object() || !models->contains("data") || !(*models)["data"].is_array()) {
        return std::nullopt;
    }
    for (const auto& entry : (*models)["data"]) {
        if (!entry.is_object() || entry.value("id", "") != target.model) {
            continue;
        }
        // Servers name this value differently, so the names are tried in turn and the first
        // positive one wins. The training length comes last, as it can be larger than the window
        // in use.
        for (const auto* pointer : {"/max_model_len", "/context_length", "/meta/n_ctx_train"}) {
            if (auto window = positive(entry.value(json::json_pointer(pointer), json()))) {
                return window;
            }
        }
    }
    return std::nullopt;
}

} // namespace ostrel::core
