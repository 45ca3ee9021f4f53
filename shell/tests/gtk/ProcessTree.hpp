#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace ostrel::testing {

// Empty when the file cannot be read (a process that ended while its /proc entry was read, say).
std::string readText(const std::filesystem::path& file);

// The process and every process below it, by their parents in /proc.
std::set<pid_t> processTree(pid_t top);

// A WebKit web process below the app, if there is one.
std::optional<pid_t> webProcessBelow(pid_t app);

} // namespace ostrel::testing
