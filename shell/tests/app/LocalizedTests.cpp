// Inserting values into texts: without a catalogue for the language, the English text is the text.
#include "Localized.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace ostrel;

namespace {

// One row of the table. The name becomes part of the test's name, so it must be unique and free of
// spaces and hyphens.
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

// Values go in during a single pass and are not scanned again: with "%2" as the first value, "%1
// of %2" becomes "%2 of x", where replacing one placeholder after the other would give "x of x". A
// placeholder without a value stays as written, and so does a percent sign with no number after
// it.
INSTANTIATE_TEST_SUITE_P(
    Texts, LocalizedInsertion,
    ::testing::Values(Insertion{"InOrder", "Code %1 is available. You have version %2.", "1.2", "1.1",
                                "Code 1.2 is available. You have version 1.1."},
                      Insertion{"OutOfOrder", "%2 before %1", "one", "two", "two before one"},
                      Insertion{"ValueHoldingAPlaceholder", "%1 of %2", "%2", "x", "%2 of x"},
                      Insertion{"PlaceholderWithoutValue", "%1 and %3", "a", "b", "a and %3"},
                      Insertion{"PercentSigns", "100% of %1%", "it", "", "100% of it%"}),
    [](const auto& info) { return info.param.name; });

TEST(Localized, OneValue) {
    EXPECT_EQ(localized("%1 of 5 stars", "4"), "4 of 5 stars");
    // The one-value form keeps the same rule: an inserted "%1" stays and is not filled again.
    EXPECT_EQ(localized("Trying again in %1 seconds.", "%1"), "Trying again in %1 seconds.");
}

} // namespace
