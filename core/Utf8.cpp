/*
 * Reads text as a run of UTF-8 sequences, which scalarAt checks one at a time for both public
 * functions. They differ in what a bad sequence does: decode gives up on the whole text, while
 * valid puts U+FFFD in place of one byte and tries again at the next.
 */
#include "Utf8.hpp"

namespace ostrel::core::Utf8 {

namespace {

struct Scalar {
    char32_t value;
    std::size_t length;
};

// The scalar that begins at `at`, or nothing when the bytes there are not a valid sequence.
std::optional<Scalar> scalarAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return Scalar{lead, 1};
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    // The subtraction cannot wrap, because both callers keep `at` below the size. A sequence cut
    // off by the end of the text is refused here, before the loop would read past it.
    if (text.size() - at < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        value = value << 6 | (next & 0x3F);
    }
    // `smallest` rules out overlong forms: C0 80 has length 2 but value 0, below 0x80.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    return Scalar{value, length};
}

} // namespace

std::optional<std::u32string> decode(std::string_view text) {
    std::u32string scalars;
    for (std::size_t at = 0; at < text.size();) {
        const auto scalar = scalarAt(text, at);
        if (!scalar) {
            return std::nullopt;
        }
        scalars.push_back(scalar->value);
        at += scalar->length;
    }
    return scalars;
}

std::string valid(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (const auto scalar = scalarAt(text, at)) {
            result.append(text.substr(at, scalar->length));
            at += scalar->length;
        } else {
            // Skipping only one byte keeps a good character behind a broken lead: E2 41 becomes
            // U+FFFD and "A".
            result.append("\xEF\xBF\xBD");
            ++at;
        }
    }
    return result;
}

} // namespace ostrel::core::Utf8
