/*
 * Matches a language code against codes without regard to ASCII case and builds a one-entry
 * language list from the result.
 */
#include "launch/ShellLanguage.hpp"

#include "base/UnicodeText.hpp"

namespace ostrel::ShellLanguage {

std::optional<std::string> known(std::string_view code) {
    // Empty text is a valid answer, distinct from the nullopt of an unknown code.
    if (code.empty()) {
        return std::string();
    }
    const std::string lowered = UnicodeText::asciiLowercased(code);
    for (const auto canonical : codes) {
        if (UnicodeText::asciiLowercased(canonical) == lowered) {
            return std::string(canonical);
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> appleLanguages(std::string_view code) {
    const auto canonical = known(code);
    // Here both cases give nullopt, so a returned list is never empty.
    if (!canonical || canonical->empty()) {
        return std::nullopt;
    }
    return std::vector<std::string>{*canonical};
}

} // namespace ostrel::ShellLanguage
