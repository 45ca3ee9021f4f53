#pragma once

#include <filesystem>
#include <string_view>

namespace ostrel::AtomicFile {

// Replaces the file's contents so that a crash, a power cut or a full disk leaves either the old file or
// the new one, never a mix: the bytes go to a temporary file in the same folder, which is flushed to disk
// and renamed over the file, and the folder is flushed too. Creates missing folders (mode 0700) and the
// file with mode 0600. Throws std::system_error; on failure the old file is untouched and no temporary
// file is left.
void replace(const std::filesystem::path& file, std::string_view contents);

// The prefix of the temporary files of replace() for this file, so that leftovers of a crash can be found.
std::string temporaryPrefix(const std::filesystem::path& file);

} // namespace ostrel::AtomicFile
