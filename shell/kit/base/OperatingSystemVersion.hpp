#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel {

// The running system's release as major.minor.patch; ordered lexicographically.
struct OperatingSystemVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;
    auto operator<=>(const OperatingSystemVersion&) const = default;

    // Dotted decimal text: empty pieces are dropped, a piece that is not a decimal number counts as 0,
    // missing pieces are 0 and pieces after the third are ignored.
    static OperatingSystemVersion parse(std::string_view dotted);

    // VERSION_ID of an os-release file's contents. Nothing when it has none or an empty one, as rolling
    // distributions do: such a system has no release to compare.
    static std::optional<OperatingSystemVersion> fromOSRelease(std::string_view contents);

    // The release named by an os-release file; nothing when it names none or cannot be read.
    static std::optional<OperatingSystemVersion> read(const std::filesystem::path& osRelease);

    // This machine's release, from /etc/os-release or else /usr/lib/os-release.
    static std::optional<OperatingSystemVersion> running();
};

} // namespace ostrel
