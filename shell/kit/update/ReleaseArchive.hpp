#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

// Unpacks a downloaded build: a tar archive, compressed with gzip, xz or zstd, that holds one folder
// with the installation. Only what such a tree needs may be in it: folders, regular files, and symbolic
// links with relative targets that stay inside the folder. Everything else is refused before it reaches
// the disk: paths that are absolute or climb with "..", hard links, devices, pipes and sockets, entries
// written through a link, a name given twice. Files get no set-user-ID, set-group-ID or write bits for
// others, and belong to the user who unpacks.
namespace ostrel::ReleaseArchive {

// The archive is not one the updater installs; the text says why, for the log.
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Far above a real build; a larger total is a decompression bomb meant to fill the disk.
inline constexpr std::uint64_t maxUnpackedBytes = 4ULL * 1024 * 1024 * 1024;

// Unpacks the archive read from the open descriptor (from its start) into destination, which must be an
// empty folder, and calls progress with the share of the archive read so far. Throws Refused, or
// std::system_error when the disk fails (a full disk). What was unpacked before a failure stays in
// destination for the caller to remove.
void unpack(int descriptor, const std::filesystem::path& destination,
            const std::function<void(double)>& progress);

} // namespace ostrel::ReleaseArchive
