#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The gettext domain of the app's translations (po/, installed under share/locale).
inline constexpr const char* textDomain = "ostrel-code";

// A user-visible text in the user's language, looked up with the English text as the key; the English
// text itself when there is no translation.
std::string localized(const char* english);

// The same for a text with inserted values: "%1" in the looked-up text is replaced by value, "%2" by
// second.
std::string localized(const char* english, std::string_view value);
std::string localized(const char* english, std::string_view value, std::string_view second);

// The language of the translation the app uses for the user ("de", "pt_BR"), from the translation's own
// header; nothing when the app speaks English to the user (it ships no translation for the user's
// languages).
std::optional<std::string> appLocalization();

// The language named by a translation's header ("Language: de\n" among its lines), if any.
std::optional<std::string> headerLanguage(std::string_view header);

} // namespace ostrel
