#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

namespace ostrel::FileContents {

// The file's bytes, at most `limit` of them, so that a strange file (a device, a huge file) stays harmless.
// Throws std::system_error.
std::string read(const std::filesystem::path& file,
                 std::size_t limit = std::numeric_limits<std::size_t>::max());

} // namespace ostrel::FileContents
