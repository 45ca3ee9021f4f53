#include "Localized.hpp"

#include <libintl.h>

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

} // namespace ostrel
