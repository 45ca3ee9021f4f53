/*
 * Matches a language code against the known list without regard to ASCII case and returns the
 * list's own spelling, so callers never keep the spelling they were given.
 */
#include "ShellLanguage.hpp"

#include <algorithm>

namespace ostrel::ShellLanguage {

namespace {

bool equalIgnoringASCIICase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

std::optional<std::string> known(std::string_view code) {
    // An empty code is accepted and stays empty, unlike an unknown one, which gives nothing.
    // appleLanguages() gives nothing for both.
    if (code.empty()) {
        return std::string();
    }
    for (const auto canonical : codes) {
        if (equalIgnoringASCIICase(code, canonical)) {
            return std::string(canonical);
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> appleLanguages(std::string_view code) {
    const auto canonical = known(code);
    if (!canonical || canonical->empty()) {
        return std::nullopt;
    }
    return std::vector<std::string>{*canonical};
}

} // namespace ostrel::ShellLanguage
