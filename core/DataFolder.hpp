#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostrel::core {

namespace DataFolder {

using Lookup = std::function<std::optional<std::string>(const std::string&)>;

// OSTREL_CODE_DATA_DIR when set, else $XDG_DATA_HOME/ostrel-code, else ~/.local/share/ostrel-code.
// Relative values of the variables are ignored, as the XDG rules ask. Throws std::runtime_error
// when no folder can be named.
std::filesystem::path locate(const Lookup& environment);

// Creates the folder (and missing parents) readable by its owner only. Throws std::system_error.
void create(const std::filesystem::path& folder);

} // namespace DataFolder

} // namespace ostrel::core
