// Texts in the user's language: the English text where no catalogue is in use, the translation with the
// values in place where one is.
#include "base/Localized.hpp"
#include "client/AttentionEvent.hpp"

#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <string>

using namespace ostrel;

namespace {

struct Insertion {
    const char* name;
    const char* text;
    const char* value;
    const char* second;
    const char* expected;
};

class LocalizedInsertion : public ::testing::TestWithParam<Insertion> {};

TEST_P(LocalizedInsertion, InsertsTheValuesOnce) {
    const Insertion& insertion = GetParam();
    EXPECT_EQ(localized(insertion.text, insertion.value, insertion.second), insertion.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LocalizedInsertion,
    ::testing::Values(Insertion{"InOrder", "Code %1 is available. You have version %2.", "1.2", "1.1",
                                "Code 1.2 is available. You have version 1.1."},
                      Insertion{"OutOfOrder", "%2 before %1", "one", "two", "two before one"},
                      Insertion{"ValueHoldingAPlaceholder", "%1 of %2", "%2", "x", "%2 of x"},
                      Insertion{"PlaceholderWithoutValue", "%1 and %3", "a", "b", "a and %3"},
                      Insertion{"PercentSigns", "100% of %1%", "it", "", "100% of it%"}),
    [](const auto& test) { return test.param.name; });

TEST(Localized, OneValue) {
    EXPECT_EQ(localized("%1 of 5 stars", "4"), "4 of 5 stars");
    EXPECT_EQ(localized("Trying again in %1 seconds.", "%1"), "Trying again in %1 seconds.");
}

// The staged German catalogue, looked up as the app does: by LANGUAGE, under a UTF-8 messages locale.
class GermanCatalogue : public ::testing::Test {
protected:
    void SetUp() override {
        bindtextdomain(textDomain, OSTREL_LOCALE_DIR);
        bind_textdomain_codeset(textDomain, "UTF-8");
        setenv("LANGUAGE", "de", 1);
        previousLocale_ = std::setlocale(LC_MESSAGES, nullptr);
        ASSERT_NE(std::setlocale(LC_MESSAGES, "C.UTF-8"), nullptr);
    }
    void TearDown() override {
        unsetenv("LANGUAGE");
        std::setlocale(LC_MESSAGES, previousLocale_.c_str());
    }

private:
    std::string previousLocale_;
};

TEST_F(GermanCatalogue, TranslatesWholeSentencesWithTheValuesInPlace) {
    EXPECT_EQ(localized("Quit %1", "Code"), "Code beenden");
    const AttentionEvent named{AttentionEvent::Kind::needsApproval, "c1", "Fix the build", ""};
    EXPECT_EQ(named.body(), "\u201EFix the build\u201C wartet auf Ihre Freigabe.");
    const AttentionEvent unnamed{AttentionEvent::Kind::turnEnded, "c2", "", ""};
    EXPECT_NE(unnamed.body(), "A conversation has finished its turn.");
}

} // namespace
