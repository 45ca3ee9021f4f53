#include "base/Localized.hpp"

#include <libintl.h>

#include <initializer_list>

namespace ostrel {

namespace {

// Placeholders rather than a printf format, so that a faulty translation cannot read arguments that are
// not there. One pass, so that a value holding "%2" stays as it is.
std::string insert(std::string_view text, std::initializer_list<std::string_view> values) {
    std::string result;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '%' && at + 1 < text.size() && text[at + 1] >= '1' &&
            static_cast<std::size_t>(text[at + 1] - '1') < values.size()) {
            result += values.begin()[text[at + 1] - '1'];
            ++at;
        } else {
            result += text[at];
        }
    }
    return result;
}

} // namespace

std::string localized(const char* english) {
    return dgettext(textDomain, english);
}

std::string localized(const char* english, std::string_view value) {
    return insert(localized(english), {value});
}

std::string localized(const char* english, std::string_view value, std::string_view second) {
    return insert(localized(english), {value, second});
}

} // namespace ostrel
