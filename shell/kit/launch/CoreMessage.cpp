/*
 * Turns one line of the core's output into a typed CoreMessage, or into nothing when it is log
 * text. CoreMessage::parse puts the cheap tests first: the first character, then the trimmed text,
 * then JSON parsing, then the ready check, and last knownMessage, which picks by the member "t".
 * The member helpers return an empty result for a missing or mistyped member, so bad input ends as
 * nullopt or Unknown. ReadyLine::parse takes the same path and keeps only the port.
 */
#include "launch/CoreMessage.hpp"

#include "base/UnicodeText.hpp"
#include "launch/ProviderID.hpp"
#include "launch/ShellLanguage.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace ostrel {

namespace {

using nlohmann::json;

// The pointer refers into object, so it must not outlive it.
const json* member(const json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> stringMember(const json& object, const char* name) {
    const auto* value = member(object, name);
    // The type is tested first because get<std::string> throws on any other JSON type.
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

// A JSON number with a whole value of magnitude below 1,000,000,000; strings and booleans do not count.
std::optional<int> wholeNumber(const json& object, const char* name) {
    constexpr double limit = 1'000'000'000;
    const auto* value = member(object, name);
    if (!value || !value->is_number()) {
        return std::nullopt;
    }
    const auto number = value->get<double>();
    // A double holds every whole number in this range exactly, and the limit keeps the cast below
    // within int. So 8080 and 8080.0 both give 8080, while 80.5 and 1000000000 give nothing.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) >= limit) {
        return std::nullopt;
    }
    return static_cast<int>(number);
}

// A string "t" decides alone: {"t":"notify","ready":true} is not ready. Without a string "t", the
// form {"ready":true,"port":8080} counts as well.
bool isReady(const json& object) {
    const auto* type = member(object, "t");
    if (type && type->is_string()) {
        return type->get_ref<const std::string&>() == "ready";
    }
    const auto* ready = member(object, "ready");
    return ready && ready->is_boolean() && ready->get<bool>();
}

std::optional<CoreMessage> knownMessage(const std::string& type, const json& object) {
    if (type == "store_secret") {
        const auto provider = stringMember(object, "provider");
        const auto value = stringMember(object, "value");
        if (provider && ProviderID::isValid(*provider) && value) {
            return CoreMessage{CoreMessage::StoreSecret{*provider, *value}};
        }
    } else if (type == "delete_secret") {
        const auto provider = stringMember(object, "provider");
        if (provider && ProviderID::isValid(*provider)) {
            return CoreMessage{CoreMessage::DeleteSecret{*provider}};
        }
    } else if (type == "notify") {
        // A missing kind becomes "", which matches no kind and so fails. A missing title or body
        // becomes empty text, while the two ids stay nullopt, so that absent and empty can be told
        // apart.
        if (const auto kind = notifyKindFromRaw(stringMember(object, "kind").value_or(""))) {
            return CoreMessage{CoreMessage::Notify{
                *kind, stringMember(object, "title").value_or(""), stringMember(object, "body").value_or(""),
                stringMember(object, "project_id"), stringMember(object, "conversation_id")}};
        }
    } else if (type == "attention") {
        const auto count = wholeNumber(object, "count");
        if (count && *count >= 0) {
            return CoreMessage{CoreMessage::Attention{*count}};
        }
    } else if (type == "language") {
        if (const auto code = stringMember(object, "code")) {
            // An empty code is known and stays "", so it passes as a Language message. Otherwise
            // the message carries the spelling from the shell's list, not the one received.
            if (const auto canonical = ShellLanguage::known(*code)) {
                return CoreMessage{CoreMessage::Language{*canonical}};
            }
        }
    }
    // Reached by an unknown type and by a known one with bad members; parse turns both into
    // Unknown.
    return std::nullopt;
}

} // namespace

std::optional<CoreMessage> CoreMessage::parse(std::string_view line) {
    // Most lines are log text: one that begins with a visible ASCII character other than "{" is no
    // message, and needs no trimming to tell.
    if (!line.empty() && line.front() > ' ' && line.front() < 0x7F && line.front() != '{') {
        return std::nullopt;
    }
    const auto text = UnicodeText::trimmedView(line, UnicodeText::isWhiteSpaceOrNewline);
    if (!text.starts_with('{')) {
        return std::nullopt;
    }
    const auto object = json::parse(text, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, malformed JSON gives a discarded value, which is not an object either,
    // so this test catches it.
    if (!object.is_object()) {
        return std::nullopt;
    }
    if (isReady(object)) {
        const auto port = wholeNumber(object, "port");
        // A ready message with a bad port, such as 0 or 70000, gives nothing rather than Unknown.
        if (!port || *port < 1 || *port > 65535) {
            return std::nullopt;
        }
        return CoreMessage{Ready{*port}};
    }
    const auto type = stringMember(object, "t");
    if (!type) {
        return std::nullopt;
    }
    // A known type whose members fail their checks is still that type's message, ignored by name.
    return knownMessage(*type, object).value_or(CoreMessage{Unknown{*type}});
}

std::string_view rawValue(CoreMessage::NotifyKind kind) {
    switch (kind) {
    case CoreMessage::NotifyKind::approval:
        return "approval";
    case CoreMessage::NotifyKind::finished:
        return "finished";
    case CoreMessage::NotifyKind::failed:
        return "failed";
    }
    return {};
}

std::optional<CoreMessage::NotifyKind> notifyKindFromRaw(std::string_view raw) {
    // Comparing through rawValue keeps each spelling in one place, and case matters: "Finished" is
    // no kind. A new kind must be added to this list as well as to the switch, or it is never
    // recognized.
    for (const auto kind : {CoreMessage::NotifyKind::approval, CoreMessage::NotifyKind::finished,
                            CoreMessage::NotifyKind::failed}) {
        if (raw == rawValue(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

namespace ReadyLine {

std::optional<int> parse(std::string_view line) {
    const auto message = CoreMessage::parse(line);
    if (!message) {
        return std::nullopt;
    }
    if (const auto* ready = std::get_if<CoreMessage::Ready>(&message->value)) {
        return ready->port;
    }
    return std::nullopt;
}

} // namespace ReadyLine

} // namespace ostrel
