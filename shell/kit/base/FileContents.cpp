/*
 * Reads a file into a string piece by piece until its end or the limit, whichever comes first;
 * reaching the limit cuts the contents short without an error.
 */
#include "base/FileContents.hpp"

#include "base/FileHandle.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace ostrel::FileContents {

std::string read(const std::filesystem::path& file, std::size_t limit) {
    const FileHandle handle(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (handle.descriptor() < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    }
    std::string contents;
    char buffer[16 * 1024];
    while (contents.size() < limit) {
        // Asking only for what is left keeps the result within the limit: with a limit of 20000, a
        // full first read of 16384 leaves 3616 to ask for.
        const ssize_t count =
            ::read(handle.descriptor(), buffer, std::min(sizeof buffer, limit - contents.size()));
        if (count == 0) {
            break;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
        }
        contents.append(buffer, static_cast<std::size_t>(count));
    }
    return contents;
}

} // namespace ostrel::FileContents
