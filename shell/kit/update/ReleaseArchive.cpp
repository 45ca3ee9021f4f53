#include "update/ReleaseArchive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

namespace ostrel::ReleaseArchive {

namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;
using Components = std::vector<std::string_view>;

Components components(std::string_view path) {
    Components pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view piece = path.substr(start, end - start);
        if (!piece.empty() && piece != ".") {
            pieces.push_back(piece);
        }
        start = end + 1;
    }
    return pieces;
}

// The entry's place inside the archive's tree, without "." pieces; refused when it could leave the tree.
Components entryPath(const char* name) {
    if (name == nullptr) {
        throw Refused("an entry's name cannot be read");
    }
    const std::string_view path = name;
    if (path.starts_with('/')) {
        throw Refused("an entry has an absolute path: " + std::string(path));
    }
    Components pieces = components(path);
    for (const std::string_view piece : pieces) {
        if (piece == "..") {
            throw Refused("an entry's path leaves the folder: " + std::string(path));
        }
    }
    return pieces;
}

// A link may climb with leading ".." pieces only, and never above the archive's one top folder. A ".."
// after a name could climb out of a folder that another link leads into, which no lexical check sees.
void checkLinkTarget(const Components& link, const char* target) {
    const std::string_view text = target == nullptr ? std::string_view() : target;
    if (text.empty() || text.starts_with('/')) {
        throw Refused("a link points outside the folder: " + std::string(text));
    }
    std::size_t climbs = 0;
    bool named = false;
    for (const std::string_view piece : components(text)) {
        if (piece != "..") {
            named = true;
        } else if (named) {
            throw Refused("a link climbs after a name: " + std::string(text));
        } else {
            ++climbs;
        }
    }
    // The link's own folder is link.size() - 1 deep, the top folder 1 deep.
    if (link.size() < 2 || climbs > link.size() - 2) {
        throw Refused("a link points outside the folder: " + std::string(text));
    }
}

std::string joined(const Components& pieces) {
    std::string path;
    for (const std::string_view piece : pieces) {
        if (!path.empty()) {
            path += '/';
        }
        path += piece;
    }
    return path;
}

[[noreturn]] void throwWriteError(archive* writer) {
    const int error = archive_errno(writer);
    const char* text = archive_error_string(writer);
    const std::string message = text ? text : "cannot unpack the update";
    if (error == ENOSPC || error == EDQUOT || error == EIO || error == EFBIG || error == EROFS) {
        throw std::system_error(error, std::generic_category(), message);
    }
    throw Refused(message);
}

[[noreturn]] void throwReadError(archive* reader) {
    const char* text = archive_error_string(reader);
    throw Refused(std::string("the archive cannot be read: ") + (text ? text : "unknown error"));
}

void copyData(archive* reader, archive* writer) {
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int result = archive_read_data_block(reader, &block, &size, &offset);
        if (result == ARCHIVE_EOF) {
            return;
        }
        if (result != ARCHIVE_OK) {
            throwReadError(reader);
        }
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
            throwWriteError(writer);
        }
    }
}

Reader openReader(int descriptor) {
    if (::lseek(descriptor, 0, SEEK_SET) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot read the download");
    }
    Reader reader(archive_read_new(), &archive_read_free);
    // The compressions are named one by one: support_filter_all would also run outside programs
    // (lzop, lrzip, grzip) on what the network delivered.
    if (!reader || archive_read_support_format_tar(reader.get()) != ARCHIVE_OK ||
        archive_read_support_filter_gzip(reader.get()) != ARCHIVE_OK ||
        archive_read_support_filter_xz(reader.get()) != ARCHIVE_OK ||
        archive_read_support_filter_zstd(reader.get()) != ARCHIVE_OK) {
        throw Refused("the archive reader cannot be set up");
    }
    if (archive_read_open_fd(reader.get(), descriptor, 64 * 1024) != ARCHIVE_OK) {
        throwReadError(reader.get());
    }
    return reader;
}

Writer openWriter() {
    Writer writer(archive_write_disk_new(), &archive_write_free);
    // Refuse ".." and writing through a link, in addition to the checks above. The paths handed over are
    // absolute (the destination's), so absolute names are refused above instead. Without
    // ARCHIVE_EXTRACT_OWNER and _PERM everything belongs to the user and set-ID bits are dropped.
    if (!writer ||
        archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                         ARCHIVE_EXTRACT_SECURE_NODOTDOT) != ARCHIVE_OK) {
        throw Refused("the archive writer cannot be set up");
    }
    return writer;
}

} // namespace

void unpack(int descriptor, const std::filesystem::path& destination,
            const std::function<void(double)>& progress) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot read the download");
    }
    const double archiveSize = static_cast<double>(std::max<off_t>(status.st_size, 1));
    // libarchive looks for links in every piece of the path it writes, the destination's too.
    const std::filesystem::path folder = std::filesystem::canonical(destination);
    const Reader reader = openReader(descriptor);
    const Writer writer = openWriter();
    std::map<std::string, mode_t> seen;
    std::uint64_t unpackedBytes = 0;

    archive_entry* entry = nullptr;
    int result = ARCHIVE_OK;
    while ((result = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const Components path = entryPath(archive_entry_pathname(entry));
        if (path.empty()) {
            continue; // "./", the archive's own root
        }
        if (archive_entry_hardlink(entry) != nullptr) {
            throw Refused("the archive holds a hard link: " + joined(path));
        }
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            checkLinkTarget(path, archive_entry_symlink(entry));
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            throw Refused("the archive holds a device, pipe or socket: " + joined(path));
        }
        // A folder may be named again (a tool lists it after its contents); anything else named twice is
        // an archive that says two things, or a link swapped for a folder.
        const auto [earlier, fresh] = seen.emplace(joined(path), type);
        if (!fresh && (type != AE_IFDIR || earlier->second != AE_IFDIR)) {
            throw Refused("the archive names an entry twice: " + joined(path));
        }
        const auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
        unpackedBytes += size;
        if (unpackedBytes > maxUnpackedBytes) {
            throw Refused("the archive unpacks to more than the limit");
        }
        archive_entry_set_pathname(entry, (folder / joined(path)).c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            throwWriteError(writer.get());
        }
        if (type == AE_IFREG) {
            copyData(reader.get(), writer.get());
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            throwWriteError(writer.get());
        }
        progress(static_cast<double>(archive_filter_bytes(reader.get(), -1)) / archiveSize);
    }
    if (result != ARCHIVE_EOF) {
        throwReadError(reader.get());
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        throwWriteError(writer.get());
    }
}

} // namespace ostrel::ReleaseArchive
