#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::UnicodeText {

// The bytes decoded as UTF-8, each invalid sequence replaced by U+FFFD.
std::string toValidUTF8(std::string_view bytes);

bool isValidUTF8(std::string_view bytes);

// Unicode scalar values in valid UTF-8 text.
std::size_t scalarCount(std::string_view utf8);

// User-perceived characters (extended grapheme clusters) in valid UTF-8 text.
std::size_t graphemeCount(std::string_view utf8);

// General category Cc (controls) or Cf (format characters).
bool isControlOrFormat(char32_t scalar);

} // namespace ostrel::UnicodeText
