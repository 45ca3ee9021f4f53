#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::ShellLanguage {

// The interface languages, each in its canonical form.
inline constexpr std::array<std::string_view, 11> codes{"en", "de",    "fr",      "es",      "it", "ja",
                                                        "ko", "pt-BR", "zh-Hans", "zh-Hant", "el"};

// "" for "" (the system's language); a code matching one of codes ignoring case, in canonical form.
std::optional<std::string> known(std::string_view code);

// The per-application language preference for a code: nothing for "" and unknown codes.
std::optional<std::vector<std::string>> appleLanguages(std::string_view code);

} // namespace ostrel::ShellLanguage
