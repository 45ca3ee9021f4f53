/*
 * Exercises the UTF-8 helpers: repairing invalid bytes, counting and cutting by user-perceived
 * character, classifying scalars, trimming and lowering. The tests are independent and share no
 * state; the larger ones loop over tables. Most non-ASCII text is spelled as escaped bytes, so
 * expected lengths and cuts can be checked byte by byte.
 */
#include "base/UnicodeText.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(UnicodeText, InvalidSequencesBecomeReplacementCharacters) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    // The literals around \xFF are split because a hex escape takes in every hex digit after it,
    // and b is one. The row with a zero byte passes its length, since a string built from a bare
    // literal would stop at that byte.
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", "\xEF\xBF\xBD"},             // truncated two-byte sequence
        {"a\xED\xA0\x80z", "a\xEF\xBF\xBDz"}, // an encoded surrogate is invalid as a whole
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(UnicodeText::toValidUTF8(c.bytes), c.expected);
        EXPECT_TRUE(UnicodeText::isValidUTF8(UnicodeText::toValidUTF8(c.bytes)));
    }
}

TEST(UnicodeText, CountsScalarsAndGraphemes) {
    struct Case {
        std::string text;
        std::size_t scalars;
        std::size_t graphemes;
    };
    // The woman-with-laptop row is 4 + 3 + 4 = 11 bytes, three scalars and one grapheme, so the
    // three ways of counting can't be confused.
    const Case cases[] = {
        {"", 0, 0},
        {"abc", 3, 3},
        {"e\xCC\x81", 2, 1},                                    // e + combining acute
        {"\xF0\x9F\x87\xAC\xF0\x9F\x87\xB7", 2, 1},             // flag: two regional indicators
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 3, 1}, // woman, zero-width joiner, laptop
        {"\r\n", 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UnicodeText::scalarCount(c.text), c.scalars);
        EXPECT_EQ(UnicodeText::graphemeCount(c.text), c.graphemes);
    }
}

TEST(UnicodeText, ControlAndFormatCharacters) {
    EXPECT_TRUE(UnicodeText::isControlOrFormat(U'\n'));
    EXPECT_TRUE(UnicodeText::isControlOrFormat(U'\x7F'));
    EXPECT_TRUE(UnicodeText::isControlOrFormat(U'\u200B'));
    EXPECT_TRUE(UnicodeText::isControlOrFormat(U'\u202E'));
    EXPECT_FALSE(UnicodeText::isControlOrFormat(U'a'));
    EXPECT_FALSE(UnicodeText::isControlOrFormat(U' '));
    EXPECT_FALSE(UnicodeText::isControlOrFormat(U'\u00E9'));
}

TEST(UnicodeText, WhiteSpaceSets) {
    struct Case {
        char32_t scalar;
        bool whiteSpace;
        bool orNewline;
    };
    // Tab is white space in both sets, line breaks only in the second; the zero-width space U+200B
    // is in neither.
    const Case cases[] = {
        {U' ', true, true},        {U'\t', true, true},       {U'\n', false, true},
        {U'\r', false, true},      {U'\v', false, true},      {U'\u0085', false, true},
        {U'\u00A0', true, true},   {U'\u2003', true, true},   {U'\u2028', false, true},
        {U'\u2029', false, true},  {U'\u200B', false, false}, {U'a', false, false},
        {U'\u001B', false, false},
    };
    for (const auto& c : cases) {
        // The cast makes the trace a number; C++20 deletes the output of a char32_t to a char
        // stream.
        SCOPED_TRACE(static_cast<unsigned>(c.scalar));
        EXPECT_EQ(UnicodeText::isWhiteSpace(c.scalar), c.whiteSpace);
        EXPECT_EQ(UnicodeText::isWhiteSpaceOrNewline(c.scalar), c.orNewline);
    }
}

TEST(UnicodeText, TrimLowerAndPrefix) {
    // With isWhiteSpace the trailing newline stops the trim, so the space before it stays too.
    EXPECT_EQ(UnicodeText::trimmed(" \t de \n", UnicodeText::isWhiteSpace), "de \n");
    EXPECT_EQ(UnicodeText::trimmed(" \t de \n", UnicodeText::isWhiteSpaceOrNewline), "de");
    // trimmed also repairs what it keeps, unlike trimmedView below.
    EXPECT_EQ(UnicodeText::trimmed("a\xFF ", UnicodeText::isWhiteSpace), "a\xEF\xBF\xBD");
    // The view keeps the bytes it does not trim, invalid ones included, and trims Unicode spaces.
    EXPECT_EQ(
        UnicodeText::trimmedView("\xE2\x80\xA8\xC2\xA0{}\r\xE3\x80\x80", UnicodeText::isWhiteSpaceOrNewline),
        "{}");
    EXPECT_EQ(UnicodeText::trimmedView(" \xFF x \xFF ", UnicodeText::isWhiteSpaceOrNewline), "\xFF x \xFF");
    EXPECT_EQ(UnicodeText::trimmedView(" \n ", UnicodeText::isWhiteSpaceOrNewline), "");
    EXPECT_EQ(UnicodeText::toLower("ZH-Hant \xC3\x89"), "zh-hant \xC3\xA9");
    EXPECT_EQ(UnicodeText::toLower(""), "");
    EXPECT_EQ(UnicodeText::scalars("a\xC3\xA9"), U"a\u00E9");
    EXPECT_EQ(UnicodeText::fromScalars(U"a\u00E9\U0001F1EC"), "a\xC3\xA9\xF0\x9F\x87\xAC");

    const std::string flags = "\xF0\x9F\x87\xAC\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"; // two flags
    // A flag is two four-byte indicators, so the first grapheme ends at byte 8; cutting after one
    // scalar would leave half a flag.
    EXPECT_EQ(UnicodeText::graphemePrefix(flags, 1), flags.substr(0, 8));
    EXPECT_EQ(UnicodeText::graphemePrefix(flags, 2), flags);
    EXPECT_EQ(UnicodeText::graphemePrefix("abc", 0), "");
    EXPECT_EQ(UnicodeText::graphemePrefix("abc", 5), "abc");
    EXPECT_EQ(UnicodeText::graphemePrefix("", 5), "");
}
