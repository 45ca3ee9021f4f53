/*
 * Puts changes into the store at once on the caller's thread and leaves writing the file to the
 * queue. The first change schedules a save and sets scheduled_, later ones join it, and save()
 * clears the flag again. Reads go straight to the store, so they see changes that are not on disk
 * yet.
 */
#include "app/runtime/SettingsWriter.hpp"

#include "app/runtime/ShellLog.hpp"
#include "base/BundleIdentifier.hpp"

namespace ostrel {

namespace {

// Long enough to gather the changes of one drag of the window's edge, short enough that a crash soon
// after loses nothing the user would miss.
constexpr SerialExecutor::Seconds gatherTime{0.25};

} // namespace

SettingsWriter::SettingsWriter(std::shared_ptr<SettingsStore> store)
    : store_(std::move(store)), queue_(std::string(bundleIdentifier) + ".settings") {}

SettingsWriter::~SettingsWriter() = default;

std::optional<bool> SettingsWriter::boolean(std::string_view key) const {
    return store_ ? store_->boolean(key) : std::nullopt;
}

std::optional<std::int64_t> SettingsWriter::integer(std::string_view key) const {
    return store_ ? store_->integer(key) : std::nullopt;
}

std::optional<double> SettingsWriter::number(std::string_view key) const {
    return store_ ? store_->number(key) : std::nullopt;
}

std::optional<std::string> SettingsWriter::text(std::string_view key) const {
    return store_ ? store_->text(key) : std::nullopt;
}

std::optional<std::vector<std::string>> SettingsWriter::texts(std::string_view key) const {
    return store_ ? store_->texts(key) : std::nullopt;
}

std::optional<SettingsStore::Date> SettingsWriter::date(std::string_view key) const {
    return store_ ? store_->date(key) : std::nullopt;
}

void SettingsWriter::set(std::string_view key, SettingsStore::Value value) {
    apply({{key, std::move(value)}});
}

void SettingsWriter::remove(std::string_view key) {
    apply({{key, std::nullopt}});
}

void SettingsWriter::apply(std::vector<SettingsStore::Change> changes) {
    if (!store_) {
        return;
    }
    store_->change(changes);
    std::lock_guard lock(mutex_);
    // The delay runs from the first change and later ones do not extend it: changes at 0 and 0.2
    // seconds are both saved at about 0.25.
    if (!scheduled_) {
        scheduled_ = true;
        queue_.postAfter(gatherTime, [this] { save(); });
    }
}

void SettingsWriter::flush() {
    // Saves right away instead of waiting for the gathering delay to pass.
    queue_.sync([this] { save(); });
}

void SettingsWriter::save() {
    {
        // Cleared before the file is written, so that a change made during the write schedules
        // another save instead of relying on this one.
        std::lock_guard lock(mutex_);
        scheduled_ = false;
    }
    if (!store_) {
        return;
    }
    if (const auto error = store_->save()) {
        ShellLog::error("could not save the settings to " + store_->file().string() + ": " + error.message());
    }
}

} // namespace ostrel
