/*
 * Copies the process's environ array into a map, so that lookups see the values as they were when
 * it was taken.
 */
#include "base/Environment.hpp"

extern char** environ;

namespace ostrel {

Environment currentEnvironment() {
    Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        const auto equals = text.find('=');
        // The split is at the first "=", so "A=b=c" gives "A" and "b=c"; entries without a name
        // are skipped.
        if (equals == std::string::npos || equals == 0) {
            continue;
        }
        environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

std::optional<std::string> setValue(const Environment& environment, const std::string& name) {
    const auto found = environment.find(name);
    if (found == environment.end() || found->second.empty()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace ostrel
