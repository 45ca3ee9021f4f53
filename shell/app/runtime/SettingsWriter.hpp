#pragma once

#include "settings/SettingsStore.hpp"
#include "supervision/SerialExecutor.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The app's settings as the main thread uses them: a change shows in every read at once, while the
// disk is written on a thread of its own, and changes that come in quick succession (a window being
// resized) go to disk together, so that the main thread never waits for the disk.
class SettingsWriter {
public:
    // Without a store (no usable home folder) reads find nothing and changes are dropped.
    explicit SettingsWriter(std::shared_ptr<SettingsStore> store);
    ~SettingsWriter();

    SettingsWriter(const SettingsWriter&) = delete;
    SettingsWriter& operator=(const SettingsWriter&) = delete;

    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    std::optional<std::string> text(std::string_view key) const;
    std::optional<std::vector<std::string>> texts(std::string_view key) const;
    std::optional<SettingsStore::Date> date(std::string_view key) const;

    // Return at once; the change is written within a quarter of a second, with any that follow it.
    void set(std::string_view key, SettingsStore::Value value);
    void remove(std::string_view key);
    // Several changes that belong together, in one write.
    void apply(std::vector<SettingsStore::Change> changes);
    // Writes every change made so far and waits for the disk (at quit). Not from the writer's thread.
    void flush();

private:
    void save();

    std::shared_ptr<SettingsStore> store_;
    std::mutex mutex_; // guards scheduled_
    bool scheduled_ = false;
    // Last, so that it ends (and drops its queued work) before the members its work uses.
    SerialExecutor queue_;
};

} // namespace ostrel
