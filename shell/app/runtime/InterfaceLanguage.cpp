#include "app/runtime/InterfaceLanguage.hpp"

#include "launch/ShellLanguage.hpp"
#include "site/FamilySite.hpp"

#include <algorithm>

namespace ostrel::InterfaceLanguage {

std::optional<std::string> chosen(const std::optional<std::vector<std::string>>& appleLanguages) {
    if (!appleLanguages || appleLanguages->empty()) {
        return std::nullopt;
    }
    auto known = ShellLanguage::known(appleLanguages->front());
    return known && !known->empty() ? known : std::nullopt;
}

std::optional<std::string> fromLocale(std::string_view locale) {
    // language[_territory][.codeset][@modifier]: the codeset and modifier say nothing of the language.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") {
        return std::nullopt;
    }
    if (locale == "en" || locale.starts_with("en_") || locale.starts_with("en-")) {
        return "en";
    }
    // The site's language folders are the shell's languages other than English, lower-cased.
    const auto folder = FamilySite::folder(locale);
    return folder ? ShellLanguage::known(*folder) : std::nullopt;
}

std::string preferred(const std::optional<std::vector<std::string>>& appleLanguages,
                      const Environment& environment) {
    if (auto language = chosen(appleLanguages)) {
        return *language;
    }
    // As gettext looks: the locale of messages is the first of these that is set, and under C or POSIX
    // LANGUAGE counts for nothing.
    std::optional<std::string> locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if ((locale = setValue(environment, name))) {
            break;
        }
    }
    if (!locale || *locale == "C" || *locale == "POSIX") {
        return "en";
    }
    std::vector<std::string> candidates;
    if (const auto list = setValue(environment, "LANGUAGE")) {
        for (std::size_t start = 0; start <= list->size();) {
            const std::size_t end = std::min(list->find(':', start), list->size());
            candidates.push_back(list->substr(start, end - start));
            start = end + 1;
        }
    }
    candidates.push_back(*locale);
    for (const auto& candidate : candidates) {
        if (auto language = fromLocale(candidate)) {
            return *language;
        }
    }
    return "en";
}

std::string gettextName(std::string_view code) {
    if (code == "pt-BR") {
        return "pt_BR";
    }
    if (code == "zh-Hans") {
        return "zh_CN";
    }
    if (code == "zh-Hant") {
        return "zh_TW";
    }
    return std::string(code);
}

} // namespace ostrel::InterfaceLanguage
