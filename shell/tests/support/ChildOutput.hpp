#pragma once

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

// What the tests of child processes read back and count.
namespace ChildOutput {

// Every byte up to end of file.
inline std::string readAll(int descriptor) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const auto got = ::read(descriptor, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return bytes;
        }
    }
}

inline long openDescriptorCount() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
}

} // namespace ChildOutput
