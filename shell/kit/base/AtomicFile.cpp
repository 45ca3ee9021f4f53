/*
 * Replaces a file by writing a temporary one beside it and renaming that over the target. The
 * order is what protects the contents: write, flush, close, rename, then flush the folder. A
 * failure before the rename completes removes the temporary file and rethrows.
 */
#include "base/AtomicFile.hpp"

#include "base/FileHandle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace ostrel::AtomicFile {

namespace {

// Reads errno when called, so nothing that may change it should come between the failed call and
// this one.
[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void makeFolders(const std::filesystem::path& folder) {
    std::error_code ignored;
    if (folder.empty() || std::filesystem::is_directory(folder, ignored)) {
        return;
    }
    // Parents come first, as mkdir creates only one level. EEXIST is accepted below because
    // another process may create the folder after the check.
    makeFolders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throwErrno("cannot create " + folder.string());
    }
}

void writeAll(int descriptor, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t written = ::write(descriptor, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwErrno("cannot write");
        }
        // A write may take only part of the bytes, so the loop goes on with the rest.
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
}

void syncFolder(const std::filesystem::path& folder) {
    const FileHandle handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.descriptor() < 0 || ::fsync(handle.descriptor()) != 0) {
        throwErrno("cannot flush " + folder.string());
    }
}

} // namespace

std::string temporaryPrefix(const std::filesystem::path& file) {
    return "." + file.filename().string() + ".tmp-";
}

void replace(const std::filesystem::path& file, std::string_view contents) {
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    makeFolders(folder);
    // The same folder keeps both names on one file system, which rename needs. mkostemp replaces
    // the X's in this string, so it then holds the real name.
    std::string temporary = (folder / (temporaryPrefix(file) + "XXXXXX")).string();
    int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        throwErrno("cannot create a file in " + folder.string());
    }
    try {
        writeAll(descriptor, contents);
        // The data must reach the disk before the rename, or a crash could leave the new name on
        // incomplete contents.
        if (::fsync(descriptor) != 0) {
            throwErrno("cannot flush " + temporary);
        }
        // Some file systems report a failed write only when the file is closed.
        const int closed = ::close(descriptor);
        // Cleared before the check so that the handler below doesn't close the same number twice.
        descriptor = -1;
        if (closed != 0) {
            throwErrno("cannot close " + temporary);
        }
        if (::rename(temporary.c_str(), file.c_str()) != 0) {
            throwErrno("cannot replace " + file.string());
        }
    } catch (...) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        ::unlink(temporary.c_str());
        throw;
    }
    // The rename is an entry in the folder, so it lasts through a power cut only once the folder
    // is flushed.
    syncFolder(folder);
}

} // namespace ostrel::AtomicFile
