/*
 * Vets what pages post before the app acts on it. bridgedMessage turns the bridge's raw text and
 * origin into a PostedMessage, leaving fields empty or null where the input is unusable. accept
 * then checks handler, frame and origin before it parses the body, so an unusable field ends in
 * refusal rather than an error. describe supplies the shortened addresses for the log.
 */
#include "app/windows/WebSession.hpp"

#include "app/runtime/ShellLog.hpp"

#include <utility>
#include <variant>

namespace ostrel::WebSession {

namespace {

// Page messages are flat objects; a posted value nested deeper is refused before anything walks it
// recursively.
constexpr int maxBodyDepth = 32;

// The host is compared as text, so a page on "localhost" is refused even where that name leads to
// the same machine.
bool fromCoreOrigin(const PostedMessage& message, const NavigationPolicy& policy) {
    return message.originProtocol == "http" && message.originHost == "127.0.0.1" &&
           message.originPort == policy.port;
}

} // namespace

std::optional<PageMessage> accept(const PostedMessage& message,
                                  const std::optional<NavigationPolicy>& policy) {
    if (message.handlerName != PageMessage::handlerName) {
        return std::nullopt;
    }
    if (!message.isMainFrame || !policy) {
        return std::nullopt;
    }
    if (!fromCoreOrigin(message, *policy)) {
        ShellLog::error("ignored a page message from another origin");
        return std::nullopt;
    }
    auto parsed = PageMessage::parse(message.body);
    if (!parsed) {
        ShellLog::info("ignored an unknown page message");
        return std::nullopt;
    }
    if (const auto* open = std::get_if<PageMessage::OpenExternal>(&parsed->value)) {
        // Only addresses the policy would send outside pass; those it allows in the main frame or
        // denies are both refused.
        if (policy->decide(open->url, true) != NavigationDecision::openExternally) {
            ShellLog::info("refused to open " + describe(open->url) + " outside the app");
            return std::nullopt;
        }
    }
    return parsed;
}

std::string describe(const std::optional<URL>& url) {
    if (!url) {
        return "(no address)";
    }
    // A URL always has a scheme; the host is empty for addresses without an authority.
    std::string text = url->scheme() + ":";
    if (!url->host().empty()) {
        text += "//" + url->host();
    }
    if (const auto port = url->port()) {
        text += ":" + std::to_string(*port);
    }
    return text;
}

PostedMessage bridgedMessage(std::string_view bodyJSON, bool isMainFrame, std::string_view origin) {
    PostedMessage message;
    message.handlerName = PageMessage::handlerName;
    message.isMainFrame = isMainFrame;
    // An opaque origin serializes as "null", which is no URL and leaves the origin empty.
    if (const auto url = URL::parse(origin)) {
        message.originProtocol = url->scheme();
        message.originHost = url->host();
        message.originPort = url->port();
    }
    bool tooDeep = false;
    auto body = nlohmann::json::parse(
        bodyJSON,
        [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            // The flag stays set once raised, because returning false discards only the element at
            // hand and not the whole parse. Depth counts the enclosing containers: a number inside
            // 32 nested arrays passes, inside 33 it does not.
            tooDeep = tooDeep || depth > maxBodyDepth;
            return !tooDeep;
        },
        false);
    // With exceptions switched off, invalid JSON comes back as a discarded value; skipping the
    // assignment leaves the body at its default, null.
    if (!tooDeep && !body.is_discarded()) {
        message.body = std::move(body);
    }
    return message;
}

} // namespace ostrel::WebSession
