/*
 * Pins how the interface language is picked from the app's own setting and from the POSIX locale
 * variables. The setting is tried first through chosen(), then the environment, whose locale names
 * fromLocale() turns into the app's codes, and English is what preferred() answers when neither
 * gives a known language. gettextName() goes the other way, from an app code to the name a gettext
 * catalogue goes by.
 */
#include "app/runtime/InterfaceLanguage.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(InterfaceLanguage, ChosenIsTheSettingsFirstKnownCode) {
    using List = std::optional<std::vector<std::string>>;
    EXPECT_EQ(InterfaceLanguage::chosen(List{{"de"}}), "de");
    // Letter case does not matter in the setting, but the answer has the app's own spelling:
    // ZH-hant comes back as zh-Hant.
    EXPECT_EQ(InterfaceLanguage::chosen(List{{"ZH-hant", "fr"}}), "zh-Hant");
    EXPECT_EQ(InterfaceLanguage::chosen(List{{"xx"}}), std::nullopt);
    EXPECT_EQ(InterfaceLanguage::chosen(List{{""}}), std::nullopt);
    EXPECT_EQ(InterfaceLanguage::chosen(List{std::vector<std::string>{}}), std::nullopt);
    EXPECT_EQ(InterfaceLanguage::chosen(std::nullopt), std::nullopt);
}

TEST(InterfaceLanguage, FromLocale) {
    struct Case {
        const char* locale;
        std::optional<std::string> expected;
    };
    // The encoding after the dot and the modifier after @ do not count. A region without its own
    // translation takes the nearest one, so pt_PT gives pt-BR and zh_HK gives zh-Hant. The
    // language part must match whole: "english" is not taken for "en".
    const Case cases[] = {
        {"de_DE.UTF-8", "de"},        {"de_AT@euro", "de"},
        {"en_GB.UTF-8", "en"},        {"en", "en"},
        {"pt_PT.UTF-8", "pt-BR"},     {"pt_BR", "pt-BR"},
        {"zh_TW.UTF-8", "zh-Hant"},   {"zh_HK", "zh-Hant"},
        {"zh_CN.GB18030", "zh-Hans"}, {"zh_SG", "zh-Hans"},
        {"el_GR.UTF-8", "el"},        {"ja_JP.eucJP", "ja"},
        {"C", std::nullopt},          {"C.UTF-8", std::nullopt},
        {"POSIX", std::nullopt},      {"nl_NL.UTF-8", std::nullopt},
        {"", std::nullopt},           {"english", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(InterfaceLanguage::fromLocale(c.locale), c.expected);
    }
}

TEST(InterfaceLanguage, PreferredFollowsTheChoiceThenTheEnvironmentAsGettextReadsIt) {
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> setting;
        Environment environment;
        const char* expected;
    };
    // LANGUAGE is a colon-separated list: in nl:es:de the unknown nl is passed over and es wins
    // before de is reached.
    const Case cases[] = {
        {"the app's choice wins", std::vector<std::string>{"el"}, {{"LANG", "de_DE.UTF-8"}}, "el"},
        {"LANG", std::nullopt, {{"LANG", "fr_FR.UTF-8"}}, "fr"},
        {"LC_ALL over LANG", std::nullopt, {{"LANG", "fr_FR.UTF-8"}, {"LC_ALL", "it_IT.UTF-8"}}, "it"},
        {"LC_MESSAGES over LANG", std::nullopt, {{"LANG", "fr_FR"}, {"LC_MESSAGES", "ko_KR"}}, "ko"},
        {"LANGUAGE's first known entry", std::nullopt, {{"LANG", "fr_FR"}, {"LANGUAGE", "nl:es:de"}}, "es"},
        {"LANGUAGE ignored under C", std::nullopt, {{"LANG", "C"}, {"LANGUAGE", "de"}}, "en"},
        {"an unknown locale", std::nullopt, {{"LANG", "nl_NL.UTF-8"}}, "en"},
        {"nothing set", std::nullopt, {}, "en"},
        {"an unknown choice", std::vector<std::string>{"xx"}, {{"LANG", "ja_JP.UTF-8"}}, "ja"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InterfaceLanguage::preferred(c.setting, c.environment), c.expected);
    }
}

TEST(InterfaceLanguage, GettextNames) {
    // Chinese codes name a script while gettext names a region, so replacing the hyphen would not
    // be enough.
    EXPECT_EQ(InterfaceLanguage::gettextName("pt-BR"), "pt_BR");
    EXPECT_EQ(InterfaceLanguage::gettextName("zh-Hans"), "zh_CN");
    EXPECT_EQ(InterfaceLanguage::gettextName("zh-Hant"), "zh_TW");
    EXPECT_EQ(InterfaceLanguage::gettextName("el"), "el");
}
