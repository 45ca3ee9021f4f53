#pragma once

#include <filesystem>
#include <string>

namespace ostrel::core {

// Replaces `path` with `contents` so that, after a crash or power loss at any moment, the file holds
// either the old contents or the new ones in full. Throws std::system_error (generic category) on any
// failure, leaving the old file as it was.
void writeFileAtomically(const std::filesystem::path& path, const std::string& contents);

} // namespace ostrel::core
