#pragma once

#include "ProjectFolder.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::core::FileEdit {

// An edit as proposed to the person: the file's bytes before and after, and the diff the card shows.
struct Plan {
    std::string path; // inside the project
    bool created = false;
    std::string baseHash; // of the file when proposed; empty for a new file
    std::string after;
    mode_t mode = 0644;
    std::string diff;
};

// Plans replacing `oldText`, found exactly once, by `newText` (or, with an empty `oldText`, a new file
// holding `newText`). `readHash` is the file's hash at the model's last reading of it: an existing file
// must have been read, and not changed since. Throws ToolRefusal.
Plan plan(const ProjectFolder& project, const std::string& path, const std::string& oldText,
          const std::string& newText, const std::optional<std::string>& readHash);

// Applies `plan` when the file is still as it was proposed; its previous bytes are kept in `backups`
// under `editID` first. Returns the hash of the new bytes. Throws ToolRefusal, leaving the file as it was.
std::string apply(const ProjectFolder& project, const Plan& plan, const std::filesystem::path& backups,
                  const std::string& editID);

// Puts back the bytes the edit `editID` replaced (or removes the file it created), when the file still
// holds what the edit wrote (`afterHash`). Touches no other file. Throws ToolRefusal saying why not.
void revert(const ProjectFolder& project, const std::string& path, bool created, const std::string& afterHash,
            const std::filesystem::path& backups, const std::string& editID);

} // namespace ostrel::core::FileEdit
