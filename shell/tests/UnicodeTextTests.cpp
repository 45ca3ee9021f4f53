/*
 * Checks UnicodeText with tables of byte strings: repair of invalid UTF-8, counts of scalars and
 * graphemes, and the test for control and format characters.
 */
#include "UnicodeText.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(UnicodeText, InvalidSequencesBecomeReplacementCharacters) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    // The literal with \xFF is split because a following b would be read as part of the hex
    // escape. The strings with a zero byte state their length, since a C string would end there.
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
        // Repaired text must itself pass the validity check.
        EXPECT_TRUE(UnicodeText::isValidUTF8(UnicodeText::toValidUTF8(c.bytes)));
    }
}

TEST(UnicodeText, CountsScalarsAndGraphemes) {
    struct Case {
        std::string text;
        std::size_t scalars;
        std::size_t graphemes;
    };
    // The last emoji row is 4 + 3 + 4 bytes, three scalars, shown as one grapheme.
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
    // Zero-width space and, below, right-to-left override: invisible format characters.
    EXPECT_TRUE(UnicodeText::isControlOrFormat(U'\u200B'));
    EXPECT_TRUE(UnicodeText::isControlOrFormat(U'\u202E'));
    EXPECT_FALSE(UnicodeText::isControlOrFormat(U'a'));
    EXPECT_FALSE(UnicodeText::isControlOrFormat(U' '));
    EXPECT_FALSE(UnicodeText::isControlOrFormat(U'\u00E9'));
}
