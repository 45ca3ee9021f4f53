#pragma once

#include "base/Environment.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The language of the shell's own texts: the one the user chose in the app (the "AppleLanguages"
// setting, which takes effect at the next start), or else the system's, among the shell's languages.
namespace ostrel::InterfaceLanguage {

// The language chosen in the app: the setting's first entry when it is a code the shell knows.
std::optional<std::string> chosen(const std::optional<std::vector<std::string>>& appleLanguages);

// The shell's language for a locale name of the environment ("de_DE.UTF-8", "pt_BR", "zh_TW@euro"):
// nothing for C and POSIX and for languages the shell does not know.
std::optional<std::string> fromLocale(std::string_view locale);

// The language of this run, sent to the maker's site with reviews and links: the chosen one, else the
// first known language of LANGUAGE's list, LC_ALL, LC_MESSAGES and LANG, else English.
std::string preferred(const std::optional<std::vector<std::string>>& appleLanguages,
                      const Environment& environment);

// The name gettext looks for in LANGUAGE: "pt_BR", "zh_CN" for zh-Hans, "zh_TW" for zh-Hant, the code
// itself otherwise.
std::string gettextName(std::string_view code);

} // namespace ostrel::InterfaceLanguage
