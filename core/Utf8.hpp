#pragma once

#include <optional>
#include <string>
#include <string_view>

// UTF-8 as requests bring it: anything from the network may be invalid, and nothing invalid may reach an
// answer (the JSON writer refuses it).
namespace ostrel::core::Utf8 {

// The Unicode scalars of `text`, or nothing when it is not valid UTF-8 (overlong forms, surrogates and
// values past U+10FFFF included).
std::optional<std::u32string> decode(std::string_view text);

// `text` with every byte that does not begin a valid sequence replaced by U+FFFD.
std::string valid(std::string_view text);

} // namespace ostrel::core::Utf8
