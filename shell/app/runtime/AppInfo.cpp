/*
 * Turns values compiled into the build into the app's version, build number and update key, and
 * decides from environment variables whether the site may be contacted.
 */
#include "app/runtime/AppInfo.hpp"

#include "BuildConfig.hpp"

#include <charconv>

namespace ostrel::AppInfo {

std::string version() {
    const std::string_view compiled = buildconfig::version;
    return compiled.empty() ? "0.0.0" : std::string(compiled);
}

std::int64_t build() {
    return parseBuild(buildconfig::buildNumber);
}

std::string_view updatePublicKey() {
    return buildconfig::updatePublicKey;
}

std::int64_t parseBuild(std::string_view text) {
    // from_chars takes a "-" but not a "+"; after a "+" a digit must follow, so "+-3" stays invalid.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') {
            return 0;
        }
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12" gives 12, while "12a" stops early and a number beyond
    // 64 bits sets the error, both giving 0.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return 0;
    }
    return value;
}

bool talksToOstrel() {
    static const Environment snapshot = currentEnvironment();
    return talksToOstrel(snapshot);
}

bool talksToOstrel(const Environment& environment) {
    const auto is = [&](const char* name, std::string_view value) {
        const auto found = environment.find(name);
        return found != environment.end() && found->second == value;
    };
    // The first two switches count only with the exact value "1"; the other two count by being
    // present, whatever their value.
    return !is("OSTREL_CODE_SELFTEST", "1") && !is("OSTREL_NO_INSTALL_COUNT", "1") &&
           !environment.contains("OSTREL_CODE_DATA_DIR") &&
           !environment.contains("XCTestConfigurationFilePath");
}

} // namespace ostrel::AppInfo
