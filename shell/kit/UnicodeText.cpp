/*
 * Checks, repairs and measures UTF-8 text with libunistring. The two counting functions expect
 * valid text, so bytes of unknown origin should pass through toValidUTF8() first.
 */
#include "UnicodeText.hpp"

#include <unictype.h>
#include <unigbrk.h>
#include <unistr.h>

#include <vector>

namespace ostrel::UnicodeText {

namespace {

const uint8_t* bytesOf(std::string_view text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

} // namespace

std::string toValidUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) {
        return std::string(bytes);
    }
    std::string decoded;
    // Some room to grow, since one invalid byte can become the three bytes of U+FFFD: the bytes 61
    // FF 62 grow from three to five.
    decoded.reserve(bytes.size() + 16);
    const uint8_t* cursor = bytesOf(bytes);
    std::size_t remaining = bytes.size();
    while (remaining > 0) {
        ucs4_t scalar = 0;
        // u8_mbtouc yields U+FFFD for an invalid sequence and consumes its maximal invalid part.
        const int length = u8_mbtouc(&scalar, cursor, remaining);
        uint8_t encoded[6];
        const int written = u8_uctomb(encoded, scalar, sizeof encoded);
        decoded.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
        cursor += length;
        remaining -= static_cast<std::size_t>(length);
    }
    return decoded;
}

bool isValidUTF8(std::string_view bytes) {
    // u8_check returns a pointer to the first invalid sequence, or null if there is none, so empty
    // text is valid.
    return u8_check(bytesOf(bytes), bytes.size()) == nullptr;
}

std::size_t scalarCount(std::string_view utf8) {
    return u8_mbsnlen(bytesOf(utf8), utf8.size());
}

std::size_t graphemeCount(std::string_view utf8) {
    if (utf8.empty()) {
        return 0;
    }
    // One flag for each byte, set where a cluster starts. An "e" followed by U+0301 takes three
    // bytes with flags 1, 0, 0, which makes one grapheme, though scalarCount() gives 2.
    std::vector<char> breaks(utf8.size());
    u8_grapheme_breaks(bytesOf(utf8), utf8.size(), breaks.data());
    std::size_t count = 0;
    for (const char isBreak : breaks) {
        count += isBreak ? 1 : 0;
    }
    return count; // the first position always counts as a break
}

bool isControlOrFormat(char32_t scalar) {
    return uc_is_general_category(scalar, UC_CATEGORY_Cc) || uc_is_general_category(scalar, UC_CATEGORY_Cf);
}

} // namespace ostrel::UnicodeText
