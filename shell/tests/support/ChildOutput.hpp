#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

// What a shell command prints on its standard output, all of it; nothing when it cannot be started.
inline std::string ofCommand(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        text = readAll(::fileno(pipe));
        ::pclose(pipe);
    }
    return text;
}

inline long openDescriptorCount() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
}

} // namespace ChildOutput
