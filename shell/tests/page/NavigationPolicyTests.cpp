#include "page/NavigationPolicy.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(NavigationPolicy, Decide) {
    constexpr auto allow = NavigationDecision::allow;
    constexpr auto external = NavigationDecision::openExternally;
    constexpr auto deny = NavigationDecision::deny;
    struct Case {
        const char* url; // nullptr: no address
        NavigationDecision mainFrame;
        NavigationDecision subframe;
    };
    const Case cases[] = {
        {nullptr, deny, deny},
        {"http://127.0.0.1:4100/#/c/x", allow, allow},
        {"http://127.0.0.1:4100/settings?token=T#models", allow, allow},
        {"HTTP://127.0.0.1:4100/", allow, allow},
        {"http://127.0.0.1:4100", allow, allow},
        {"http://127.1:4100/", allow, allow}, // the same address, written short
        {"http://u@127.0.0.1:4100/", deny, deny},
        {"http://u:p@127.0.0.1:4100/", deny, deny},
        {"http://@127.0.0.1:4100/", deny, deny},
        {"http://127.0.0.1:4101/", external, external},
        {"http://127.0.0.1/", external, external},
        {"http://localhost:4100/", external, external},
        {"https://127.0.0.1:4100/", external, external},
        {"https://example.com/docs?x=1", external, external},
        {"HTTPS://Example.com/", external, external},
        {"https:///example.com", deny, deny},
        {"https:example.com", deny, deny},
        {"https:", deny, deny},
        {"https://", deny, deny},
        {"mailto:help@example.com", external, external},
        {"MAILTO:help@example.com", external, external},
        {"about:blank", deny, allow},
        {"about:srcdoc", deny, allow},
        {"ABOUT:BLANK", deny, allow},
        {"about:blank#top", deny, deny},
        {"about:blank?x", deny, deny},
        {"about:config", deny, deny},
        {"file:///etc/passwd", deny, deny},
        {"data:text/html,<b>x</b>", deny, deny},
        {"javascript:alert(1)", deny, deny},
        {"blob:http://127.0.0.1:4100/0f1e", deny, deny},
        {"ftp://example.com/", deny, deny},
        {"ws://127.0.0.1:4100/", deny, deny},
    };
    const NavigationPolicy policy{4100};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url ? c.url : "(none)");
        const auto url = c.url ? URL::parse(c.url) : std::nullopt;
        // Each address has to parse, or a typing error would be tested as "no address" and pass
        // wherever deny is expected.
        ASSERT_EQ(url.has_value(), c.url != nullptr);
        EXPECT_EQ(policy.decide(url, true), c.mainFrame);
        EXPECT_EQ(policy.decide(url, false), c.subframe);
    }
}

TEST(NavigationPolicy, LocalOriginFollowsThePort) {
    const auto url = URL::parse("http://127.0.0.1:4100/");
    EXPECT_TRUE(NavigationPolicy{4100}.isLocalOrigin(*url));
    EXPECT_FALSE(NavigationPolicy{4200}.isLocalOrigin(*url));
    EXPECT_EQ(NavigationPolicy{4200}.decide(url, true), NavigationDecision::openExternally);
}
