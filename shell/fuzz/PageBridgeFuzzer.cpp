// Feeds arbitrary bytes to the page bridge as a posted JSON value and as an address, and checks that
// nothing throws, that the policy keeps its promises, and that every script built from what a page
// sent keeps those values inside their string literals.
#include "page/NavigationPolicy.hpp"
#include "page/PageMessage.hpp"
#include "page/ShellToPage.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace ostrel;
using json = nlohmann::json;

namespace {

// The abort is what makes libFuzzer report the input as a failure, so the broken rule is printed
// first.
void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "page bridge fuzzer: %s\n", what);
        std::abort();
    }
}

// Checks a script from the outside in: the fixed frame, then the characters of the argument, then
// its value as JSON.
void checkScript(const ShellToPage& message) {
    static const std::string prefix = "(typeof window.__ostrelShell === 'function') ? (window.__ostrelShell(";
    static const std::string suffix = "), true) : false";
    const std::string script = message.javaScript();
    // The size comes first: in a shorter script the prefix and suffix could overlap, and the
    // subtraction below would wrap round.
    require(script.size() >= prefix.size() + suffix.size() && script.starts_with(prefix) &&
                script.ends_with(suffix),
            "the script lost its frame");
    const std::string_view argument =
        std::string_view(script).substr(prefix.size(), script.size() - prefix.size() - suffix.size());
    // JSON allows these two characters raw in a string, but older JavaScript engines take them as
    // line ends, which breaks the literal.
    require(argument.find("\u2028") == std::string_view::npos &&
                argument.find("\u2029") == std::string_view::npos,
            "a raw line separator in the script");
    require(argument.find("</") == std::string_view::npos, "an end tag in the script");
    for (const char c : argument) {
        // Without the cast, the bytes of non-ASCII UTF-8 text would be negative where char is
        // signed, and would fail this check.
        require(static_cast<unsigned char>(c) >= 0x20, "a raw control character in the script");
    }
    // The argument must be exactly one JSON value, equal to the message (invalid UTF-8 replaced).
    const json parsed = json::parse(argument, nullptr, false);
    // With exceptions off, a failed parse gives a discarded value. Text after the first JSON value
    // fails the parse as well.
    require(!parsed.is_discarded(), "the script's argument is not one JSON value");
    // Dumped and parsed again so that both sides have had their invalid bytes replaced. The
    // default error handler would throw on them instead.
    const json expected = json::parse(message.json().dump(-1, ' ', false, json::error_handler_t::replace));
    require(parsed == expected, "the script's argument differs from the message");
}

// An address that did not parse arrives as nullopt and is put to the policy too. The address is
// read only after an allow in the main frame or an openExternally, so the policy must give neither
// for nullopt.
void checkDecision(const std::optional<URL>& url) {
    const NavigationPolicy policy{4100};
    for (const bool mainFrame : {true, false}) {
        const NavigationDecision decision = policy.decide(url, mainFrame);
        if (decision == NavigationDecision::allow && mainFrame) {
            require(policy.isLocalOrigin(*url), "the main frame may load a foreign address");
        }
        if (decision == NavigationDecision::openExternally) {
            const std::string& scheme = url->scheme();
            require(scheme == "http" || scheme == "https" || scheme == "mailto",
                    "an odd scheme goes outside");
            require(!url->user() && !url->password(), "credentials go outside");
        }
    }
}

// Puts values that a page sent into messages going the other way, so that they reach
// checkScript(). Kinds of message without a branch here are passed over.
void checkParsedMessage(const PageMessage& message) {
    if (const auto* pick = std::get_if<PageMessage::PickFolder>(&message.value)) {
        checkScript(ShellToPage{ShellToPage::PickedFolder{pick->requestID, pick->requestID}});
    } else if (const auto* external = std::get_if<PageMessage::OpenExternal>(&message.value)) {
        // An implication written as an "or": if the main frame may load the address, it must be
        // local.
        require(NavigationPolicy{4100}.decide(external->url, true) != NavigationDecision::allow ||
                    NavigationPolicy{4100}.isLocalOrigin(external->url),
                "an accepted address is neither local nor outside");
        checkScript(
            ShellToPage{ShellToPage::Command{"open", external->url.text(), external->url.path(), {}}});
    } else if (const auto* settings = std::get_if<PageMessage::OpenSettingsWindow>(&message.value)) {
        checkScript(ShellToPage{ShellToPage::Command{"open_settings", {}, {}, settings->section}});
    } else if (const auto* language = std::get_if<PageMessage::Language>(&message.value)) {
        checkScript(ShellToPage{ShellToPage::Command{language->chosen, language->language, {}, {}}});
    }
}

} // namespace

// Uses the same input as posted JSON, as an address and as raw strings. Input that is not JSON
// still goes through the later steps, so nothing returns early.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const json posted = json::parse(text, nullptr, false);
    if (!posted.is_discarded()) {
        if (const auto message = PageMessage::parse(posted)) {
            checkParsedMessage(*message);
        }
    }

    const auto url = URL::parse(text);
    checkDecision(url);
    // Random bytes seldom form a whole message, so the input also goes in as one member of a
    // well-formed one.
    if (const auto message = PageMessage::parse(json{{"t", "open_external"}, {"url", text}})) {
        checkParsedMessage(*message);
    }
    // The results are dropped: these two calls only have to return without throwing.
    PageMessage::parse(json{{"t", "pick_folder"}, {"request_id", text}});
    PageMessage::parse(json{{"t", "open_folder"}, {"path", text}});

    // Raw bytes, invalid UTF-8 included, as the shell's own strings (a folder name can be any bytes).
    checkScript(ShellToPage{ShellToPage::PickedFolder{text, text}});
    checkScript(ShellToPage{ShellToPage::Command{text, text, std::nullopt, text}});
    return 0;
}
