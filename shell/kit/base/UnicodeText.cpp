/*
 * Validates, repairs, measures, trims and splits UTF-8 text, mostly through libunistring.
 * toValidUTF8 repairs bytes by decoding them to scalars, with U+FFFD for the broken parts, and
 * encoding them again; trimmed and toLower run it first, while functions with a utf8 parameter
 * work on their input as it stands. Functions that return views point into the caller's text,
 * which must outlive the result.
 */
#include "base/UnicodeText.hpp"

#include <unicase.h>
#include <unictype.h>
#include <unigbrk.h>
#include <unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace ostrel::UnicodeText {

namespace {

const uint8_t* bytesOf(std::string_view text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

// How many bytes at the start are ASCII, eight at a time: most text (a core's log lines) is ASCII
// throughout, and the full check costs several times more per byte.
std::size_t asciiPrefixLength(std::string_view bytes) {
    // One high bit per byte, so a word is all ASCII exactly when the mask leaves zero, whatever
    // the byte order.
    constexpr std::uint64_t highBits = 0x8080808080808080;
    std::size_t length = 0;
    for (std::uint64_t word; length + sizeof word <= bytes.size(); length += sizeof word) {
        // Copying avoids an unaligned read, since the text may start at any address.
        std::memcpy(&word, bytes.data() + length, sizeof word);
        if ((word & highBits) != 0) {
            break;
        }
    }
    // Covers a tail shorter than a word and finds the exact byte within a word that stopped the
    // loop above: for "abcdefghijé" (12 bytes) that loop ends at 8 and this one at 10.
    while (length < bytes.size() && static_cast<unsigned char>(bytes[length]) < 0x80) {
        ++length;
    }
    return length;
}

} // namespace

std::string toValidUTF8(std::string_view bytes) {
    // The result can be longer than the input: a lone byte 0xFF becomes the three bytes of U+FFFD.
    return isValidUTF8(bytes) ? std::string(bytes) : fromScalars(scalars(bytes));
}

bool isValidUTF8(std::string_view bytes) {
    // The ASCII prefix ends at a character boundary, so the rest can be checked on its own.
    const std::string_view rest = bytes.substr(asciiPrefixLength(bytes));
    return rest.empty() || u8_check(bytesOf(rest), rest.size()) == nullptr;
}

std::size_t scalarCount(std::string_view utf8) {
    return u8_mbsnlen(bytesOf(utf8), utf8.size());
}

std::size_t graphemeCount(std::string_view utf8) {
    if (utf8.empty()) {
        return 0;
    }
    // One flag per byte, set where a cluster begins: "e", U+0301 and "x" take 4 bytes flagged 1,
    // 0, 0, 1, which makes 2 clusters.
    std::vector<char> breaks(utf8.size());
    u8_grapheme_breaks(bytesOf(utf8), utf8.size(), breaks.data());
    std::size_t count = 0;
    for (const char isBreak : breaks) {
        count += isBreak ? 1 : 0;
    }
    return count; // the first position always counts as a break
}

std::string asciiLowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        // Bytes of multi-byte sequences are 0x80 or above and so fall outside this range; unlike
        // std::tolower, the test does not depend on the locale.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

bool isControlOrFormat(char32_t scalar) {
    return uc_is_general_category(scalar, UC_CATEGORY_Cc) || uc_is_general_category(scalar, UC_CATEGORY_Cf);
}

bool isWhiteSpace(char32_t scalar) {
    // The tab is a control (Cc), so the category test alone would miss it.
    return scalar == U'\t' || uc_is_general_category(scalar, UC_CATEGORY_Zs);
}

bool isWhiteSpaceOrNewline(char32_t scalar) {
    return (scalar >= U'\t' && scalar <= U'\r') || scalar == U'\u0085' ||
           uc_is_general_category(scalar, UC_CATEGORY_Z);
}

std::u32string scalars(std::string_view bytes) {
    std::u32string result;
    // Each scalar consumes at least one byte, so the byte count is an upper bound and the loop
    // never reallocates.
    result.reserve(bytes.size());
    const uint8_t* cursor = bytesOf(bytes);
    std::size_t remaining = bytes.size();
    while (remaining > 0) {
        ucs4_t scalar = 0;
        // u8_mbtouc yields U+FFFD for an invalid sequence and consumes its maximal invalid part.
        const int length = u8_mbtouc(&scalar, cursor, remaining);
        result.push_back(scalar);
        cursor += length;
        remaining -= static_cast<std::size_t>(length);
    }
    return result;
}

std::string fromScalars(std::u32string_view scalars) {
    std::string result;
    result.reserve(scalars.size());
    for (const char32_t scalar : scalars) {
        uint8_t encoded[6];
        const int written = u8_uctomb(encoded, scalar, sizeof encoded);
        // Surrogates and values above U+10FFFF cannot be encoded; they give a negative result and
        // are dropped.
        if (written > 0) {
            result.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
        }
    }
    return result;
}

std::string_view trimmedView(std::string_view utf8, bool (*isTrimmed)(char32_t)) {
    const uint8_t* begin = bytesOf(utf8);
    const uint8_t* end = begin + utf8.size();
    while (begin < end) {
        ucs4_t scalar = 0;
        const int length = u8_mbtouc(&scalar, begin, static_cast<std::size_t>(end - begin));
        // The decoder reports broken bytes as U+FFFD, so a genuine U+FFFD at the front stops the
        // trimming as well.
        if (scalar == 0xFFFD || !isTrimmed(scalar)) {
            break;
        }
        begin += length;
    }
    // Stops at begin, so text made up wholly of matching scalars gives an empty view and the ends
    // never cross.
    while (end > begin) {
        ucs4_t scalar = 0;
        const uint8_t* previous = u8_prev(&scalar, end, begin);
        if (previous == nullptr || !isTrimmed(scalar)) {
            break;
        }
        end = previous;
    }
    return std::string_view(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
}

std::string trimmed(std::string_view bytes, bool (*isTrimmed)(char32_t)) {
    const std::string valid = toValidUTF8(bytes);
    // The view points into the local string and has to be copied before that string is destroyed.
    return std::string(trimmedView(valid, isTrimmed));
}

std::string toLower(std::string_view bytes) {
    const std::string valid = toValidUTF8(bytes);
    if (valid.empty()) {
        return valid;
    }
    std::size_t length = 0;
    // The null arguments ask for no language-specific rules, no normalisation and a buffer from
    // malloc. The byte length may change: U+0130 takes 2 bytes, its lower-case form 3.
    uint8_t* lowered = u8_tolower(bytesOf(valid), valid.size(), nullptr, nullptr, nullptr, &length);
    if (lowered == nullptr) {
        throw std::bad_alloc(); // the only failure for valid input
    }
    // Frees the buffer even when building the string throws.
    const std::unique_ptr<uint8_t, decltype(&std::free)> owner(lowered, &std::free);
    return std::string(reinterpret_cast<const char*>(lowered), length);
}

std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further separator find gives npos, which min turns into the end of the text.
        // For "a,,b" the ends are 1, 2 and 4; the second piece is empty and skipped, and start
        // becomes 5, which ends the loop.
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) {
            pieces.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return pieces;
}

std::string_view graphemePrefix(std::string_view utf8, std::size_t count) {
    if (utf8.empty()) {
        return utf8;
    }
    std::vector<char> breaks(utf8.size());
    u8_grapheme_breaks(bytesOf(utf8), utf8.size(), breaks.data());
    std::size_t seen = 0;
    for (std::size_t i = 0; i < breaks.size(); ++i) {
        // seen advances only at cluster starts, so the cut falls where cluster number count, from
        // zero, begins: "abc" with 2 is cut at byte 2, and a count of 0 gives an empty view.
        if (breaks[i] && seen++ == count) {
            return utf8.substr(0, i);
        }
    }
    return utf8;
}

} // namespace ostrel::UnicodeText
