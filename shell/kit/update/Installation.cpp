/*
 * Recognises an installation tree on disk, tells whether it may be replaced, and swaps a new tree
 * in with one rename. The steps build on each other: makeUpdateFolder makes a place beside the
 * root, problem tests a tree unpacked there, exchange swaps it with the root, and removeLeftovers
 * deletes what stays behind. exchange runs neither refusal nor problem itself, so its caller has
 * to. Only the root path is stored, and the checks read the file system afresh.
 */
#include "update/Installation.hpp"

#include "base/FileHandle.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ostrel {

namespace {

// Creating, renaming or removing entries in a folder takes both write and search permission;
// AT_EACCESS tests them for the effective user, the one refusal compares owners with.
bool canWrite(const std::filesystem::path& folder) {
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Describes the path itself, not what a link leads to, so a symbolic link never passes for a real
// folder or file. Any lstat error counts as absent.
std::optional<struct stat> linkStatus(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return status;
}

void flushFileSystem(const std::filesystem::path& folder) {
    const FileHandle handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.descriptor() < 0 || ::syncfs(handle.descriptor()) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot flush the update to disk");
    }
}

} // namespace

// Normalising keeps a trailing slash: "/a/app/" has an empty filename, which would leave
// updateFolderPrefix without a name, so the path becomes "/a/app".
Installation::Installation(const std::filesystem::path& root) : root_(root.lexically_normal()) {
    if (root_.has_parent_path() && !root_.has_filename()) {
        root_ = root_.parent_path(); // "folder/" names folder; the update folders are named after it
    }
}

// Compares the last two pieces of the resolved path: /a/app/bin/ostrel-code gives the root /a/app.
std::optional<Installation> Installation::ofExecutable(const std::filesystem::path& executable) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(executable, error);
    if (error || real.filename() != std::filesystem::path(executablePath).filename() ||
        real.parent_path().filename() != std::filesystem::path(executablePath).parent_path()) {
        return std::nullopt;
    }
    return Installation(real.parent_path().parent_path());
}

// The marker is tested first, so a marked tree counts as direct wherever it lies.
InstallationKind Installation::kindOf(const std::optional<Installation>& installation) {
    if (!installation) {
        return InstallationKind::other;
    }
    const std::filesystem::path& root = installation->root();
    const auto markerStatus = linkStatus(root / marker);
    if (markerStatus && S_ISREG(markerStatus->st_mode)) {
        return InstallationKind::direct;
    }
    // The prefix of the distribution's packages; /usr/local and /opt are the administrator's own.
    if (root == "/usr") {
        return InstallationKind::systemPackage;
    }
    // A build stages its tree in <build folder>/stage.
    if (root.filename() == "stage" &&
        std::filesystem::is_regular_file(root.parent_path() / "CMakeCache.txt")) {
        return InstallationKind::developmentBuild;
    }
    return InstallationKind::other;
}

std::optional<std::string> Installation::refusal() const {
    const auto status = linkStatus(root_);
    if (!status || !S_ISDIR(status->st_mode)) {
        return "the installation folder is missing: " + root_.string();
    }
    const auto markerStatus = linkStatus(root_ / marker);
    if (!markerStatus || !S_ISREG(markerStatus->st_mode)) {
        return "the installation did not come from the maker's archive: " + root_.string();
    }
    if (status->st_uid != ::geteuid()) {
        return "the installation belongs to another user: " + root_.string();
    }
    // The parent must be writable too, because the update folder is created there and the exchange
    // renames an entry in it.
    if (!canWrite(root_) || !canWrite(root_.parent_path())) {
        return "the installation cannot be written: " + root_.string();
    }
    return std::nullopt;
}

std::string Installation::updateFolderPrefix() const {
    return "." + root_.filename().string() + ".update-";
}

std::filesystem::path Installation::makeUpdateFolder() const {
    // mkdtemp replaces the six X's in this string, so pattern holds the real path afterwards.
    std::string pattern = (root_.parent_path() / (updateFolderPrefix() + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "cannot make a folder for the update");
    }
    return pattern;
}

std::optional<std::string> Installation::problem(const std::filesystem::path& tree) {
    const auto status = linkStatus(tree);
    if (!status || !S_ISDIR(status->st_mode)) {
        return "the update holds no installation folder";
    }
    const auto executable = linkStatus(tree / executablePath);
    if (!executable || !S_ISREG(executable->st_mode) || (executable->st_mode & S_IXUSR) == 0) {
        return "the update holds no program at " + std::string(executablePath);
    }
    const auto markerStatus = linkStatus(tree / marker);
    if (!markerStatus || !S_ISREG(markerStatus->st_mode)) {
        return "the update lacks " + std::string(marker);
    }
    return std::nullopt;
}

void Installation::exchange(const std::filesystem::path& tree) const {
    // A power cut after the exchange must not leave an installation whose files never reached the disk.
    flushFileSystem(tree);
    // RENAME_EXCHANGE needs both paths to exist on one file system; on failure both trees stay
    // where they were.
    if (::renameat2(AT_FDCWD, tree.c_str(), AT_FDCWD, root_.c_str(), RENAME_EXCHANGE) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot put the update in place");
    }
    // Makes the rename itself durable. An exception from here comes after the swap, with the new
    // tree already in place.
    flushFileSystem(root_.parent_path());
}

std::size_t Installation::removeLeftovers() const {
    const std::string prefix = updateFolderPrefix();
    constexpr std::size_t suffixLength = 6; // mkdtemp's XXXXXX
    std::size_t removed = 0;
    std::error_code error;
    std::filesystem::directory_iterator entries(root_.parent_path(), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const auto& entry = *entries;
        const std::string name = entry.path().filename().string();
        // For a root named "app" the prefix ".app.update-" has 12 characters, so only names of
        // exactly 18 match.
        if (!name.starts_with(prefix) || name.size() != prefix.size() + suffixLength) {
            continue;
        }
        const auto status = linkStatus(entry.path());
        if (!status || !S_ISDIR(status->st_mode) || status->st_uid != ::geteuid()) {
            continue;
        }
        // Kept apart from the loop's error, so a folder that cannot be removed is left uncounted
        // and the scan goes on.
        std::error_code removeError;
        std::filesystem::remove_all(entry.path(), removeError);
        if (!removeError) {
            ++removed;
        }
    }
    return removed;
}

} // namespace ostrel
