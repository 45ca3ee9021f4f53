#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// The gettext domain of the app's translations (po/, installed under share/locale).
inline constexpr const char* textDomain = "ostrel-code";

// Marks an English text for translation where it is kept (a table, a constant) to be looked up later with
// localized(); returns it unchanged.
constexpr const char* localizable(const char* english) {
    return english;
}

// A user-visible text in the user's language, looked up with the English text as the key; the English
// text itself when there is no translation.
std::string localized(const char* english);

// The same for a text with inserted values: "%1" in the looked-up text is replaced by value, "%2" by
// second.
std::string localized(const char* english, std::string_view value);
std::string localized(const char* english, std::string_view value, std::string_view second);

} // namespace ostrel
