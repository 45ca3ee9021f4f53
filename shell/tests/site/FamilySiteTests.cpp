/*
 * Checks how the site's links are built: a language tag picks a folder, and the folder goes
 * between the root and the page path. The tests follow that order, first the tag alone, then whole
 * links, then the root itself and the rule for taking another root from an environment. Expected
 * links start from FamilySite::root(), so they pin the paths and not the host.
 */
#include "base/URL.hpp"
#include "site/FamilySite.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(FamilySite, FolderForLanguage) {
    struct Case {
        std::optional<std::string_view> language;
        std::optional<std::string> expected;
    };
    // No value means that no folder is added, which is the result for English, for unknown
    // languages and for empty input alike. Matching ignores case, and both - and _ separate
    // pieces: PT_br gives pt and br, and then pt-br. The literal with the em space is split
    // because a hex escape takes in all hex digits after it, and the f of fr is one.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"en", std::nullopt},
        {"en-US", std::nullopt},
        {"xx", std::nullopt},
        {"-", std::nullopt},
        {"de_DE", "de"},
        {"DE", "de"},
        {" \tde  ", "de"},
        {"de-AT", "de"},
        {"de-AT\n", "de"}, // only the first piece is looked at
        {"\nde-AT", std::nullopt},
        {"\xE2\x80\x83"
         "fr",
         "fr"}, // an em space is white space too
        {"el-GR", "el"},
        {"ja-JP", "ja"},
        {"ko_KR", "ko"},
        {"it", "it"},
        {"es-419", "es"},
        {"pt", "pt-br"},
        {"pt-PT", "pt-br"},
        {"PT_br", "pt-br"},
        {"zh", "zh-hans"},
        {"zh-CN", "zh-hans"},
        {"zh_Hans", "zh-hans"},
        {"zh-TW", "zh-hant"},
        {"zh-HK", "zh-hant"},
        {"zh-MO", "zh-hant"},
        {"zh-Hant", "zh-hant"},
        {"zh-Hant-CN", "zh-hant"},
        {"zh-Hans-HK", "zh-hant"}, // a traditional region wins over a script that is not Hant
        {"zh-Hans-SG", "zh-hans"},
        {"zh--tw", "zh-hant"}, // empty pieces are dropped
        {"zhx-TW", std::nullopt},
        {"\xE2\x84\xAAo", "ko"}, // the Kelvin sign lower-cases to k
    };
    for (const auto& c : cases) {
        // The trace shows (none) for a missing tag, which keeps that row apart from the one with
        // an empty tag.
        SCOPED_TRACE(std::string(c.language.value_or("(none)")));
        EXPECT_EQ(FamilySite::folder(c.language), c.expected);
    }
}

TEST(FamilySite, Links) {
    const std::string root = FamilySite::root();
    const std::string install = "0f6e3a8c-5b7d-4e21-9a3f-1c2d3e4f5a6b";
    struct Case {
        std::string link;
        std::string expected;
    };
    // Languages without a folder leave no gap: en-GB gives root + code/help style paths, with no
    // doubled slash. In ideas/new the query comes before the fragment; after the # the app=code
    // part would belong to the fragment.
    const Case cases[] = {
        {FamilySite::whatsNew("de-AT"), root + "de/code/whats-new"},
        {FamilySite::whatsNew("en-GB"), root + "code/whats-new"},
        {FamilySite::help(std::nullopt), root + "code/help"},
        {FamilySite::help("ja"), root + "ja/code/help"},
        {FamilySite::appPage("changes", "pt_PT"), root + "pt-br/code/changes"},
        {FamilySite::support("fr"), root + "fr/support"},
        {FamilySite::privacy("zh-TW"), root + "zh-hant/privacy"},
        {FamilySite::privacy(std::nullopt), root + "privacy"},
        {FamilySite::reviewPage(install, "zh-TW"), root + "zh-hant/code/review#install=" + install},
        {FamilySite::idea(install, std::nullopt), root + "ideas/new?app=code#install=" + install},
        {FamilySite::idea(install, "el"), root + "el/ideas/new?app=code#install=" + install},
        {FamilySite::coffee(), root + "#coffee"},
        {FamilySite::supportMail(),
         "mailto:" + std::string(FamilySite::supportAddress()) + "?subject=Ostrel%20Code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.link, c.expected);
    }
    // Comparing strings would accept a malformed root on both sides, so the links are parsed as
    // well. The mailto link is left out because it is not a web address.
    for (const auto& c : cases) {
        if (c.link.starts_with("https:") || c.link.starts_with("http:")) {
            const auto url = URL::parse(c.link);
            EXPECT_TRUE(url && url->isWebAddress()) << c.link;
        }
    }
}

TEST(FamilySite, RootIsAWebAddressEndingInSlash) {
    const auto url = URL::parse(FamilySite::root());
    // Stops the test here if the root does not parse, since the next line reads through the
    // optional.
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->isWebAddress());
    // Paths are appended to the root without a separator, so the slash has to be part of it.
    EXPECT_TRUE(FamilySite::root().ends_with('/'));
    EXPECT_FALSE(FamilySite::siteName().empty());
}

// The environment is passed in as a value, so the cases need no change to the variables of the
// test process.
TEST(FamilySite, RootFromTheEnvironment) {
    struct Case {
        const char* value;
        bool accepted;
    };
    const Case cases[] = {
        {"http://127.0.0.1:4321/", true},
        {"http://localhost:4321/site/", true},
        {"http://LOCALHOST/", true},
        {"https://localhost:8443/", true},
        {"http://[::1]:4321/", true},
        {"https://staging.ostrel.example/", false}, // another host, even over https
        {"", false},
        {"http://127.0.0.1:4321", false}, // no final slash
        {"http://example.com/", false},   // plain http off the loopback host
        {"http://127.0.0.2/", false},
        {"http://[::2]/", false},
        {"http://127.0.0.1.evil.example/", false},
        {"http://user@127.0.0.1/", false},
        {"https://127.0.0.1/?a=b/", false},
        {"https://127.0.0.1/#x/", false},
        {"file:///tmp/", false},
        {"ftp://127.0.0.1/", false},
        {"/just/a/path/", false},
        {"https://bad host/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const Environment environment{{"OSTREL_CODE_SITE_ROOT", c.value}};
        const auto root = FamilySite::rootOverride(environment);
        EXPECT_EQ(root.has_value(), c.accepted);
        if (c.accepted) {
            // An accepted value comes back unchanged, so LOCALHOST keeps its capitals.
            EXPECT_EQ(*root, c.value);
        }
    }
    // A variable that is not set gives the same result as one that is set but empty.
    EXPECT_EQ(FamilySite::rootOverride({}), std::nullopt);
}
