/*
 * Picks the data folder from environment variables, read through a lookup the caller passes in,
 * and makes it on disk. locate() only names the folder, so create() has to run before anything is
 * stored there.
 */
#include "DataFolder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace ostrel::core {

namespace DataFolder {

std::filesystem::path locate(const Lookup& environment) {
    auto absolute = [&](const char* name) -> std::optional<std::filesystem::path> {
        auto value = environment(name);
        if (value && !value->empty() && value->front() == '/') {
            return std::filesystem::path(*value);
        }
        return std::nullopt;
    };
    if (auto own = absolute("OSTREL_CODE_DATA_DIR")) {
        return *own;
    }
    if (auto data = absolute("XDG_DATA_HOME")) {
        return *data / "ostrel-code";
    }
    if (auto home = absolute("HOME")) {
        return *home / ".local" / "share" / "ostrel-code";
    }
    throw std::runtime_error("no data folder: set OSTREL_CODE_DATA_DIR or HOME");
}

void create(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& component : folder) {
        partial /= component;
        // The path grows by one component a round (/, /home, /home/a), so parents come before
        // children. A folder that already exists is accepted and keeps its mode.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(), "creating " + partial.string());
        }
    }
    // EEXIST is also what a plain file of that name gives, so the result must be checked.
    if (!std::filesystem::is_directory(folder)) {
        throw std::system_error(ENOTDIR, std::generic_category(), "creating " + folder.string());
    }
}

} // namespace DataFolder

} // namespace ostrel::core
