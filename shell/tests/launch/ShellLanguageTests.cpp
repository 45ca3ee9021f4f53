/*
 * Checks that language codes match in any case, come back in one fixed spelling, and turn into a
 * one-entry list for appleLanguages.
 */
#include "launch/ShellLanguage.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(ShellLanguage, Known) {
    struct Case {
        const char* code;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"", ""},           {"en", "en"},         {"EL", "el"},         {"ZH-HANT", "zh-Hant"},
        {"pt-br", "pt-BR"}, {"pt", std::nullopt}, {"zh", std::nullopt}, {"en-US", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(ShellLanguage::known(c.code), c.expected);
    }
}

TEST(ShellLanguage, AppleLanguages) {
    // The empty code is known, yet it gives no list, just like an unknown one.
    EXPECT_EQ(ShellLanguage::appleLanguages(""), std::nullopt);
    EXPECT_EQ(ShellLanguage::appleLanguages("xx"), std::nullopt);
    EXPECT_EQ(ShellLanguage::appleLanguages("zh-hans"), (std::vector<std::string>{"zh-Hans"}));
}
