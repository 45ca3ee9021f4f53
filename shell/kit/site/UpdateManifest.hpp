#pragma once

#include "base/OperatingSystemVersion.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The small document on the maker's site that announces the newest build.
struct UpdateManifest {
    std::string version;
    std::int64_t build = 0;
    std::string download;
    std::optional<std::string> file;
    std::optional<std::string> notes;
    std::optional<std::string> minimumOS;
    bool critical = false;
    bool operator==(const UpdateManifest&) const = default;

    // Where the manifest for this platform lives.
    static std::string url();

    // Nothing when the document is not a valid manifest: not a JSON object, a required key missing, a value
    // of the wrong type, or an address that is not an absolute http or https URL without credentials.
    // A whole build number written with a fraction of zero (120.0) counts as that integer. Never throws.
    static std::optional<UpdateManifest> decode(std::string_view json);

    // Whether this build is newer than the running one and runs on this system. A system without a release
    // number (a rolling distribution) is never held back by minimumOS.
    bool isNewer(std::int64_t thanBuild, const std::optional<OperatingSystemVersion>& on) const;

    // The file itself when the manifest names it, else the download page.
    const std::string& downloadURL() const;
};

} // namespace ostrel
