#pragma once

#include "base/Environment.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel {

// The user's choices and the site services' small state, kept as typed values under names
// (SettingsKey.hpp) in one JSON file. Each change is written at once and atomically, so the file is
// always either the old or the new one. Safe to use from several threads of one process.
class SettingsStore {
public:
    using Date = std::chrono::system_clock::time_point;
    using Value = std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>, Date>;
    // A value to store under a key, or nothing to remove the key.
    using Change = std::pair<std::string_view, std::optional<Value>>;
    using Log = std::function<void(const std::string& message)>;

    // Reads the file. An empty file name keeps the settings in memory only (nothing is read or written),
    // for a user without a home folder. A missing file is an empty store; a file that cannot be read as
    // settings is moved aside (to its name followed by ".corrupt-" and the time), logged, and the store
    // starts empty. The log is used only here.
    SettingsStore(std::filesystem::path file, Log log);
    ~SettingsStore();

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // $XDG_CONFIG_HOME/app.ostrel.Code/settings.json, with ~/.config when XDG_CONFIG_HOME is unset or
    // relative; nothing without a usable HOME either.
    static std::optional<std::filesystem::path> standardFile(const Environment& environment);

    const std::filesystem::path& file() const { return file_; }

    // Each read gives nothing when the key is absent or holds a value of another type.
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    // Integers read as numbers too.
    std::optional<double> number(std::string_view key) const;
    std::optional<std::string> text(std::string_view key) const;
    std::optional<std::vector<std::string>> texts(std::string_view key) const;
    std::optional<Date> date(std::string_view key) const;

    // Changes the values in memory, then writes the file. A failed write leaves the old file in place and
    // is returned; the values stay changed in memory and go to disk with the next successful write.
    // Text that is not UTF-8 is stored with U+FFFD for each invalid sequence.
    [[nodiscard]] std::error_code set(std::string_view key, Value value);
    [[nodiscard]] std::error_code remove(std::string_view key);
    [[nodiscard]] std::error_code apply(const std::vector<Change>& changes);

    // The two halves of apply, for a caller that must not wait for the disk: change the values in
    // memory (every read sees them at once), and write them later, from another thread if need be.
    void change(const std::vector<Change>& changes);
    // Writes the values as they are now, unless a write of the same or a later state has been made.
    [[nodiscard]] std::error_code save();

private:
    struct Document;

    std::filesystem::path file_;
    mutable std::mutex mutex_; // guards the document and changedGeneration_
    std::unique_ptr<Document> document_;
    std::uint64_t changedGeneration_ = 0;
    std::mutex fileMutex_; // orders the writes; guards writtenGeneration_
    std::uint64_t writtenGeneration_ = 0;
};

} // namespace ostrel
