/*
 * Checks the review form from typed input to the server's answer. Name and text are cleaned first,
 * then measured in Unicode scalars, and the first bad field is reported; the body is built from
 * the cleaned values, and the status and data that come back are turned into an Outcome. Field
 * names link the two directions, since a refusal from the server names the field by its raw value.
 */
#include "site/FamilySite.hpp"
#include "site/ReviewForm.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using ReviewForm::Field;
using ReviewForm::Outcome;

namespace {

// Counts pieces, not bytes, so a character of several bytes is repeated whole and the length rules
// can be tested in scalars.
std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

// At 25 characters it is above the minimum of 20, and cleaning leaves it as it is, so tests can
// use it where the text must not be the problem.
const std::string goodText = "Works well for daily use.";

} // namespace

TEST(ReviewForm, Cleaning) {
    struct Case {
        std::string input;
        std::string name;
        std::string text;
    };
    // In a name, each run of white space becomes one space; in a text, only the ends are trimmed
    // and inner line breaks stay. Some literals are split because a hex escape would otherwise
    // take in the next letter, such as the E of Esc.
    const Case cases[] = {
        {"  Ada \n Lovelace\t", "Ada Lovelace", "Ada \n Lovelace"},
        {"Ada\r\nLovelace", "Ada Lovelace", "Ada\r\nLovelace"},
        {"\xC2\xA0No\xE2\x80\x83"
         "break\xE2\x80\xA8",
         "No break",
         "No\xE2\x80\x83"
         "break"}, // NBSP, em space, LS
        {"\x1B"
         "Esc",
         "\x1B"
         "Esc",
         "\x1B"
         "Esc"}, // a control character that is not white space stays
        {"   ", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(ReviewForm::cleanName(c.input), c.name);
        EXPECT_EQ(ReviewForm::cleanText(c.input), c.text);
    }
}

TEST(ReviewForm, NameRules) {
    struct Case {
        std::string name;
        bool valid;
    };
    // Names need 2 to 60 scalars, counted after cleaning: A with spaces and a line break around it
    // is one scalar and fails, while 60 letters with the same around them pass. Line breaks become
    // spaces before the check, but other control and format characters stay in the name and make
    // it invalid.
    const Case cases[] = {
        {"A", false},
        {"Al", true},
        {" A \n", false},
        {"A B", true},
        {repeated("a", 60), true},
        {repeated("a", 61), false},
        {"  " + repeated("a", 60) + "\n", true},
        {repeated("\xC3\xA9", 60), true},           // 60 scalars, 120 bytes
        {"\xF0\x9F\x87\xAC\xF0\x9F\x87\xB7", true}, // one flag, two scalars
        {"\xF0\x9F\x87\xAC", false},
        {"Ada\x1BLovelace", false},         // escape: Cc
        {"Ada\xE2\x80\x8BLovelace", false}, // zero-width space: Cf
        {"Ada\xC2\xADLovelace", false},     // soft hyphen: Cf
        {"Ada\x7F", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReviewForm::isValidName(c.name), c.valid);
    }
}

TEST(ReviewForm, TextRules) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Texts need 20 to 800 scalars after trimming, and line breaks inside are allowed. A flag
    // looks like one character but counts as two, so 401 flags are over the limit.
    const Case cases[] = {
        {repeated("a", 19), false},
        {"  " + repeated("a", 19) + "\n\n", false},
        {repeated("a", 20), true},
        {repeated("a", 800), true},
        {repeated("a", 801), false},
        {repeated("\xF0\x9F\x87\xAC\xF0\x9F\x87\xB7", 10), true},   // ten flags are twenty scalars
        {repeated("\xF0\x9F\x87\xAC\xF0\x9F\x87\xB7", 401), false}, // 802 scalars
        {"Line one\nline two\nline three", true},
    };
    for (const auto& c : cases) {
        // The trace shows the size in bytes, as the longest texts would flood the output.
        SCOPED_TRACE(c.text.size());
        EXPECT_EQ(ReviewForm::isValidText(c.text), c.valid);
    }
    // An e with a combining accent is drawn as one character but counts as two, since nothing is
    // composed before counting.
    EXPECT_EQ(ReviewForm::length("e\xCC\x81"), 2u);
}

TEST(ReviewForm, ProblemIsTheFirstBadField) {
    struct Case {
        int rating;
        std::string name;
        std::string text;
        std::optional<Field> expected;
    };
    // Fields are checked in the order rating, name, text. In the first row all three are bad and
    // the rating is reported; with a rating of 1 the same kind of input reports the name. Ratings
    // run from 1 to 5.
    const Case cases[] = {
        {0, "A", "short", Field::rating},     {6, "Ada", goodText, Field::rating},
        {-1, "Ada", goodText, Field::rating}, {1, "A", "short", Field::name},
        {5, "Ada", "short", Field::text},     {1, "Ada", goodText, std::nullopt},
        {5, "Ada", goodText, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rating);
        EXPECT_EQ(ReviewForm::problem(c.rating, c.name, c.text), c.expected);
    }
}

TEST(ReviewForm, Body) {
    const std::string install = "0f6e3a8c-5b7d-4e21-9a3f-1c2d3e4f5a6b";
    // The body cleans name and text itself, so raw input can be passed in. The rating is a JSON
    // number, while the versions are strings.
    EXPECT_EQ(
        ReviewForm::body(install, "1.4", {12, 5, 1}, 5, "  Ada \n Lovelace ", "\n" + goodText + "  ", "de"),
        R"({"install":"0f6e3a8c-5b7d-4e21-9a3f-1c2d3e4f5a6b","lang":"de","name":"Ada Lovelace",)"
        R"("os":"12.5.1","platform":"linux","product":"code","rating":5,)"
        R"("text":"Works well for daily use.","version":"1.4"})");

    struct Case {
        std::string version;
        std::optional<std::string_view> language;
        const char* expectedVersion;
        std::optional<std::string> expectedLanguage;
    };
    // A version that is too long is cut to 20 characters, but a language tag of more than 10 is
    // left out altogether. Cutting zh-Hant-TWX to 10 would leave zh-Hant-TW, which is a different
    // tag.
    const Case cases[] = {
        {"1.4.0-beta.12+build.345678", std::nullopt, "1.4.0-beta.12+build.", std::nullopt},
        {"1.4", "", "1.4", std::nullopt},
        {"1.4", "zh-Hant-TW", "1.4", "zh-Hant-TW"},
        {"1.4", "zh-Hant-TWX", "1.4", std::nullopt}, // 11 characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const std::string body =
            ReviewForm::body(install, c.version, {12, 0, 0}, 4, "Ada", goodText, c.language);
        // The closing quote is part of the search, so a version that was not cut short enough does
        // not match.
        EXPECT_NE(body.find("\"version\":\"" + std::string(c.expectedVersion) + "\""), std::string::npos)
            << body;
        // Without a usable language the key itself has to be absent, not present with an empty
        // value.
        EXPECT_EQ(body.find("\"lang\"") != std::string::npos, c.expectedLanguage.has_value()) << body;
        if (c.expectedLanguage) {
            EXPECT_NE(body.find("\"lang\":\"" + *c.expectedLanguage + "\""), std::string::npos) << body;
        }
    }
    // Text that is not UTF-8 gives an empty body, not an exception or a body without the language.
    EXPECT_EQ(ReviewForm::body(install, "1.4", {12, 0, 0}, 4, "Ada", goodText, "d\xFF"), "");
    EXPECT_EQ(ReviewForm::endpoint(), FamilySite::root() + "api/v1/reviews");
}

TEST(ReviewForm, Outcome) {
    struct Case {
        std::optional<int> status;
        std::string data;
        Outcome expected;
    };
    // Only 200 and 201 count as sent; another success status such as 202 is treated like no answer
    // at all. For 400 the data should be an object whose field is a known raw value in the exact
    // case. Everything else there, such as HTML, an array, a number or broken UTF-8, is still
    // Invalid but names no field.
    const Case cases[] = {
        {std::nullopt, "", {Outcome::Unreachable{}}},
        {200, "", {Outcome::Sent{}}},
        {201, "{}", {Outcome::Sent{}}},
        {202, "", {Outcome::Unreachable{}}},
        {400, R"({"field":"name"})", {Outcome::Invalid{Field::name}}},
        {400, R"({"field":"lang","error":"too long"})", {Outcome::Invalid{Field::lang}}},
        {400, R"({"field":"rating"})", {Outcome::Invalid{Field::rating}}},
        {400, R"({"field":"colour"})", {Outcome::Invalid{std::nullopt}}},
        {400, R"({"field":"Name"})", {Outcome::Invalid{std::nullopt}}},
        {400, R"({"field":3})", {Outcome::Invalid{std::nullopt}}},
        {400, R"(["name"])", {Outcome::Invalid{std::nullopt}}},
        {400, "<html>Bad Request</html>", {Outcome::Invalid{std::nullopt}}},
        {400, "{\"field\":\"na\xFF\"}", {Outcome::Invalid{std::nullopt}}},
        {400, "", {Outcome::Invalid{std::nullopt}}},
        {409, "", {Outcome::AlreadySent{}}},
        {429, "", {Outcome::TooMany{}}},
        {500, "", {Outcome::Unreachable{}}},
        {0, "", {Outcome::Unreachable{}}},
    };
    for (const auto& c : cases) {
        // A missing status shows as -1, which keeps it apart from the row whose status is 0.
        SCOPED_TRACE(c.status.value_or(-1));
        SCOPED_TRACE(c.data);
        EXPECT_EQ(ReviewForm::outcome(c.status, c.data), c.expected);
    }
    // A review the server already has is as finished as one just sent, while too many requests or
    // a bad field leave the form open.
    EXPECT_TRUE(Outcome{Outcome::Sent{}}.isDone());
    EXPECT_TRUE(Outcome{Outcome::AlreadySent{}}.isDone());
    EXPECT_FALSE(Outcome{Outcome::TooMany{}}.isDone());
    EXPECT_FALSE(Outcome{Outcome::Invalid{}}.isDone());
}

TEST(ReviewForm, FieldRawValues) {
    // The fields are listed by hand, so a new one is covered only once it is added here.
    for (const Field field : {Field::install, Field::product, Field::platform, Field::version, Field::os,
                              Field::rating, Field::name, Field::text, Field::lang}) {
        EXPECT_EQ(ReviewForm::fieldFromRaw(ReviewForm::rawValue(field)), field);
    }
    // The round trip above would pass with any set of distinct names, so one spelling is checked
    // directly.
    EXPECT_EQ(ReviewForm::rawValue(Field::lang), "lang");
    EXPECT_EQ(ReviewForm::fieldFromRaw("LANG"), std::nullopt);
}
