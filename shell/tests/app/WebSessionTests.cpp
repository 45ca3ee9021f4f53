#include "app/windows/WebSession.hpp"
#include "support/CapturedStandardError.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using ostrel::testing::CapturedStandardError;
using WebSession::PostedMessage;
using json = nlohmann::json;

namespace {

constexpr int corePort = 4100;

PostedMessage fromCore(json body) {
    return {"ostrel", true, "http", "127.0.0.1", corePort, std::move(body)};
}

TEST(WebSession, AcceptVetsFrameOriginAndMessage) {
    const json close = {{"t", "close_window"}};
    const auto openExternal = [](const char* url) { return json{{"t", "open_external"}, {"url", url}}; };
    const auto withOrigin = [&](const char* protocol, const char* host, std::optional<int> port) {
        return PostedMessage{"ostrel", true, protocol, host, port, close};
    };
    const std::string otherOrigin = "ostrel-code: error: ignored a page message from another origin\n";
    const std::string unknown = "ostrel-code: ignored an unknown page message\n";
    struct Case {
        const char* name;
        PostedMessage message;
        bool hasPolicy;
        std::optional<PageMessage> expected;
        std::string logged;
    };
    const Case cases[] = {
        {"close_window from the core's main frame", fromCore(close), true,
         PageMessage{PageMessage::CloseWindow{}}, ""},
        {"another handler", {"other", true, "http", "127.0.0.1", corePort, close}, true, std::nullopt, ""},
        {"the handler name in another case",
         {"Ostrel", true, "http", "127.0.0.1", corePort, close},
         true,
         std::nullopt,
         ""},
        {"an iframe of the core's origin",
         {"ostrel", false, "http", "127.0.0.1", corePort, close},
         true,
         std::nullopt,
         ""},
        {"no policy yet", fromCore(close), false, std::nullopt, ""},
        {"another port", withOrigin("http", "127.0.0.1", 4101), true, std::nullopt, otherOrigin},
        {"no port (the default)", withOrigin("http", "127.0.0.1", std::nullopt), true, std::nullopt,
         otherOrigin},
        {"https", withOrigin("https", "127.0.0.1", corePort), true, std::nullopt, otherOrigin},
        {"localhost", withOrigin("http", "localhost", corePort), true, std::nullopt, otherOrigin},
        {"an opaque origin", withOrigin("", "", std::nullopt), true, std::nullopt, otherOrigin},
        {"an unknown type", fromCore({{"t", "nope"}}), true, std::nullopt, unknown},
        {"a null body", fromCore(nullptr), true, std::nullopt, unknown},
        {"a file address", fromCore(openExternal("file:///etc")), true, std::nullopt, unknown},
        {"the core's own address", fromCore(openExternal("http://127.0.0.1:4100/?token=T#/c/x")), true,
         std::nullopt, "ostrel-code: refused to open http://127.0.0.1:4100 outside the app\n"},
        {"an address with a user name", fromCore(openExternal("https://me@example.com/x?q")), true,
         std::nullopt, "ostrel-code: refused to open https://example.com outside the app\n"},
        {"an outside address", fromCore(openExternal("https://example.com/docs")), true,
         PageMessage{PageMessage::OpenExternal{URL::mustParse("https://example.com/docs")}}, ""},
        {"a mail address", fromCore(openExternal("mailto:help@example.com")), true,
         PageMessage{PageMessage::OpenExternal{URL::mustParse("mailto:help@example.com")}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto policy =
            c.hasPolicy ? std::optional<NavigationPolicy>(NavigationPolicy{corePort}) : std::nullopt;
        CapturedStandardError captured;
        EXPECT_EQ(WebSession::accept(c.message, policy), c.expected);
        EXPECT_EQ(captured.read(), c.logged);
    }
}

TEST(WebSession, DescribeKeepsSchemeHostAndPortOnly) {
    struct Case {
        const char* url; // nullptr: no address
        const char* described;
    };
    const Case cases[] = {
        {nullptr, "(no address)"},
        {"http://127.0.0.1:4100/?token=T", "http://127.0.0.1:4100"},
        {"HTTPS://u:secret@Example.com/private/path#frag", "https://example.com"},
        {"http://example.com:8080", "http://example.com:8080"},
        {"mailto:someone@example.com", "mailto:"},
        {"file:///home/me/secret", "file:"},
        {"about:blank", "about:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url ? c.url : "(none)");
        const auto url = c.url ? std::optional<URL>(URL::mustParse(c.url)) : std::nullopt;
        EXPECT_EQ(WebSession::describe(url), c.described);
    }
}

TEST(WebSession, BridgedMessageTakesTheEnginesOrigin) {
    struct Case {
        const char* origin;
        const char* protocol;
        const char* host;
        std::optional<int> port;
    };
    const Case cases[] = {
        {"http://127.0.0.1:4100", "http", "127.0.0.1", 4100},
        {"http://127.0.0.1", "http", "127.0.0.1", std::nullopt},
        {"https://example.com", "https", "example.com", std::nullopt},
        {"null", "", "", std::nullopt},
        {"", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        const auto message = WebSession::bridgedMessage("{}", false, c.origin);
        EXPECT_EQ(message.handlerName, "ostrel");
        EXPECT_FALSE(message.isMainFrame);
        EXPECT_EQ(message.originProtocol, c.protocol);
        EXPECT_EQ(message.originHost, c.host);
        EXPECT_EQ(message.originPort, c.port);
    }
    EXPECT_TRUE(WebSession::bridgedMessage("{}", true, "http://127.0.0.1:4100").isMainFrame);
}

TEST(WebSession, BridgedMessageParsesTheBodyOnceOrGivesNull) {
    const auto nested = [](int depth) {
        return R"({"t":"close_window","x":)" + std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']') + "}";
    };
    struct Case {
        std::string text;
        json body;
    };
    const Case cases[] = {
        {R"({"t":"close_window"})", {{"t", "close_window"}}},
        {R"("text")", "text"},
        {"[1,2]", {1, 2}},
        {"null", nullptr},
        {"", nullptr},        // a value without a JSON form (a function, undefined)
        {"{\"t\":", nullptr}, // cut short
        {"{} {}", nullptr},   // more than one value
        {nested(31), json::parse(nested(31))},
        {nested(200000), nullptr}, // deeper than any page message
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(WebSession::bridgedMessage(c.text, true, "http://127.0.0.1:4100").body, c.body);
    }
}

TEST(WebSession, AGarbageBodyIsAnUnknownMessage) {
    CapturedStandardError captured;
    EXPECT_EQ(WebSession::accept(WebSession::bridgedMessage("{\"t\"", true, "http://127.0.0.1:4100"),
                                 NavigationPolicy{corePort}),
              std::nullopt);
    EXPECT_EQ(captured.read(), "ostrel-code: ignored an unknown page message\n");
}

} // namespace
