#include "Localized.hpp"

#include <libintl.h>

#include <algorithm>

namespace ostrel {

std::string localized(const char* english) {
    return dgettext(textDomain, english);
}

std::string localized(const char* english, std::string_view value) {
    std::string text = localized(english);
    // A placeholder rather than a printf format, so that a faulty translation cannot read arguments
    // that are not there.
    if (const auto at = text.find("%1"); at != std::string::npos) {
        text.replace(at, 2, value);
    }
    return text;
}

std::optional<std::string> appLocalization() {
    // The empty key looks up the header of the translation in use; without one it is the empty text.
    return headerLanguage(dgettext(textDomain, ""));
}

std::optional<std::string> headerLanguage(std::string_view header) {
    constexpr std::string_view field = "Language:";
    for (std::size_t start = 0; start < header.size();) {
        const auto end = std::min(header.find('\n', start), header.size());
        auto line = header.substr(start, end - start);
        start = end + 1;
        if (!line.starts_with(field)) {
            continue;
        }
        line.remove_prefix(field.size());
        const auto first = line.find_first_not_of(" \t");
        const auto last = line.find_last_not_of(" \t\r");
        if (first == std::string_view::npos) {
            return std::nullopt;
        }
        return std::string(line.substr(first, last - first + 1));
    }
    return std::nullopt;
}

} // namespace ostrel
