/*
 * Gathers changed settings in memory and writes them to the store in batches on its own serial
 * queue. set() puts a value in pending_ and schedules one delayed write, flush() runs the same
 * write without the delay, and both end in writePending(). The mutex guards pending_ and
 * scheduled_, which callers and the queue share.
 */
#include "SettingsWriter.hpp"

#include "ShellLog.hpp"
#include "base/BundleIdentifier.hpp"

#include <vector>

namespace ostrel {

namespace {

// Long enough to gather the changes of one drag of the window's edge, short enough that a crash soon
// after loses nothing the user would miss.
constexpr SerialExecutor::Seconds gatherTime{0.25};

} // namespace

SettingsWriter::SettingsWriter(std::shared_ptr<SettingsStore> store)
    : store_(std::move(store)), queue_(std::string(bundleIdentifier) + ".settings") {}

SettingsWriter::~SettingsWriter() = default;

// Asks the store and not pending_, so a value just set shows up here once its batch is written.
// Without a store each setting reads as absent.
std::optional<bool> SettingsWriter::boolean(std::string_view key) const {
    return store_ ? store_->boolean(key) : std::nullopt;
}

std::optional<double> SettingsWriter::number(std::string_view key) const {
    return store_ ? store_->number(key) : std::nullopt;
}

std::optional<std::string> SettingsWriter::text(std::string_view key) const {
    return store_ ? store_->text(key) : std::nullopt;
}

void SettingsWriter::set(std::string_view key, SettingsStore::Value value) {
    if (!store_) {
        return;
    }
    std::lock_guard lock(mutex_);
    // A later value for the same key replaces the waiting one: widths 1280, 1290 and 1300 set
    // within the quarter second lead to one write of 1300.
    pending_.insert_or_assign(std::string(key), std::move(value));
    if (!scheduled_) {
        scheduled_ = true;
        queue_.postAfter(gatherTime, [this] { writePending(); });
    }
}

void SettingsWriter::flush() {
    queue_.sync([this] { writePending(); });
}

void SettingsWriter::writePending() {
    std::map<std::string, SettingsStore::Value, std::less<>> changes;
    {
        // Taking the changes and clearing scheduled_ under one lock means that a set() coming
        // right after schedules a new write. The lock is released before the store is used, so
        // set() need not wait for the saving.
        std::lock_guard lock(mutex_);
        changes.swap(pending_);
        scheduled_ = false;
    }
    // Reached when flush() has already written what a delayed call was scheduled for, and also
    // without a store, since set() then leaves pending_ empty. The store may be used below for
    // that reason.
    if (changes.empty()) {
        return;
    }
    std::vector<SettingsStore::Change> batch;
    batch.reserve(changes.size());
    for (const auto& [key, value] : changes) {
        batch.emplace_back(key, value);
    }
    if (const auto error = store_->apply(batch)) {
        ShellLog::error("could not save the settings to " + store_->file().string() + ": " + error.message());
    }
}

} // namespace ostrel
