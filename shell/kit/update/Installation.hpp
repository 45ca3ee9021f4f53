#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// How the running copy of the app was installed, which decides who updates it.
enum class InstallationKind {
    direct,           // unpacked from the maker's archive: it updates itself
    systemPackage,    // in /usr, from the system's package manager, which updates it
    developmentBuild, // the staged tree of a build folder
    other,            // installed into a prefix by hand, or a program that is not bin/ostrel-code
};

// A directly distributed installation: the staged tree (bin/ostrel-code, lib/ostrel-code/...) unpacked
// from the maker's archive into a folder of the user's own. An update unpacks the new tree in a private
// folder beside it, on the same file system, and exchanges the two folders in one step; the old tree then
// waits in that folder until the next start removes it.
class Installation {
public:
    // Present only in trees from the maker's archive: a system package or a build folder has none, and
    // is never replaced.
    static constexpr std::string_view marker = "lib/ostrel-code/direct-install";
    static constexpr std::string_view executablePath = "bin/ostrel-code";

    explicit Installation(const std::filesystem::path& root);

    // The installation that holds an executable at <root>/bin/ostrel-code, its path made absolute and free
    // of links; nothing for an executable elsewhere.
    static std::optional<Installation> ofExecutable(const std::filesystem::path& executable);

    // The kind of the installation that holds an executable (nothing: not an installation's program).
    static InstallationKind kindOf(const std::optional<Installation>& installation);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path executable() const { return root_ / executablePath; }

    // Why this installation cannot be replaced in place, for the log; nothing when it can: it carries the
    // marker, belongs to the user and the user may write it and the folder that holds it.
    std::optional<std::string> refusal() const;

    // A new private folder for one update beside the installation. Throws std::system_error.
    std::filesystem::path makeUpdateFolder() const;

    // Why tree cannot replace the installation; nothing when it is a complete installation: a real folder
    // with the executable and the marker.
    static std::optional<std::string> problem(const std::filesystem::path& tree);

    // Puts tree, a folder inside an update folder, in the installation's place and the old installation in
    // its place, atomically, after flushing the new files to disk. Throws std::system_error.
    void exchange(const std::filesystem::path& tree) const;

    // Removes the update folders that an earlier run left beside the installation: an update that failed
    // half-way, or the old tree of one that succeeded. Never touches anything else. Returns how many.
    std::size_t removeLeftovers() const;

private:
    std::string updateFolderPrefix() const;

    std::filesystem::path root_;
};

} // namespace ostrel
