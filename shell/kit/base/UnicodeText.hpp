#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::UnicodeText {

// The bytes decoded as UTF-8, each invalid sequence replaced by U+FFFD.
std::string toValidUTF8(std::string_view bytes);

bool isValidUTF8(std::string_view bytes);

// Unicode scalar values in valid UTF-8 text.
std::size_t scalarCount(std::string_view utf8);

// User-perceived characters (extended grapheme clusters) in valid UTF-8 text.
std::size_t graphemeCount(std::string_view utf8);

// A-Z mapped to a-z, every other byte kept: for the case-insensitive parts of protocols.
std::string asciiLowercased(std::string_view text);

// General category Cc (controls) or Cf (format characters).
bool isControlOrFormat(char32_t scalar);

// Spaces (general category Zs) and the horizontal tab; no line breaks.
bool isWhiteSpace(char32_t scalar);

// Every space separator (Z*), the controls U+0009 to U+000D, and U+0085.
bool isWhiteSpaceOrNewline(char32_t scalar);

// The scalars of the bytes read as UTF-8, each invalid sequence as U+FFFD.
std::u32string scalars(std::string_view bytes);

std::string fromScalars(std::u32string_view scalars);

// The bytes read as UTF-8 without the matching scalars at both ends.
std::string trimmed(std::string_view bytes, bool (*isTrimmed)(char32_t));

// The same without a copy: a view into the text, whose trimming stops at an invalid sequence.
std::string_view trimmedView(std::string_view utf8, bool (*isTrimmed)(char32_t));

// Full Unicode lower-casing, independent of the locale.
std::string toLower(std::string_view bytes);

// The pieces between separators, without empty ones.
std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator);

// At most count user-perceived characters from the start of valid UTF-8 text.
std::string_view graphemePrefix(std::string_view utf8, std::size_t count);

} // namespace ostrel::UnicodeText
