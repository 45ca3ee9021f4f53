/*
 * Keeps settings as one JSON object in memory and writes the whole object to a file after each
 * change. The constructor loads the file once; from then on the getters answer from memory under
 * mutex_, and set and remove go through apply, which changes memory first and then saves. Saving
 * takes a numbered snapshot under mutex_ and writes it under fileMutex_, so slow disks do not hold
 * up readers. The generation numbers keep concurrent saves from putting an older state over a
 * newer one.
 */
#include "settings/SettingsStore.hpp"

#include "base/AtomicFile.hpp"
#include "base/FileContents.hpp"
#include "base/JSONValue.hpp"
#include "base/UTCTime.hpp"
#include "base/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

namespace ostrel {

namespace {

using nlohmann::json;

// A date is kept as an object with one member, so that it cannot be taken for a text.
constexpr const char* dateMember = "date";

constexpr std::string_view folderName = "app.ostrel.Code";
constexpr std::string_view fileName = "settings.json";
// Far above anything the app writes; a larger file is not settings, and is moved aside as damaged.
constexpr std::size_t maximumFileSize = 16 * 1024 * 1024;

json encode(const SettingsStore::Value& value) {
    struct Encoder {
        json operator()(bool flag) const { return flag; }
        json operator()(std::int64_t integer) const { return integer; }
        json operator()(double number) const { return number; }
        // Invalid bytes are replaced on the way in because dump, as save calls it, throws on text
        // that is not valid UTF-8.
        json operator()(const std::string& text) const { return UnicodeText::toValidUTF8(text); }
        json operator()(const std::vector<std::string>& texts) const {
            json list = json::array();
            for (const auto& text : texts) {
                list.push_back(UnicodeText::toValidUTF8(text));
            }
            return list;
        }
        json operator()(const SettingsStore::Date& date) const {
            return {{dateMember, UTCTime::timestamp(date)}};
        }
    };
    return std::visit(Encoder{}, value);
}

// Temporary files of writes that a crash cut short. Only old ones: a second copy of the app that opens the
// store for a moment must not take the file that the running one is about to rename.
void removeStaleTemporaryFiles(const std::filesystem::path& file) {
    std::error_code ignored;
    const std::string prefix = AtomicFile::temporaryPrefix(file);
    const auto stale = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(10);
    // If the directory does not exist yet, the iterator starts at its end and nothing happens.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ignored)) {
        if (entry.path().filename().string().starts_with(prefix) && entry.last_write_time(ignored) < stale) {
            std::filesystem::remove(entry.path(), ignored);
        }
    }
}

} // namespace

// Keeps the JSON type inside this source file. values must stay an object, since the lookups and
// changes by key depend on it.
struct SettingsStore::Document {
    json values = json::object();

    // Call with mutex_ held and finish with the pointer before releasing it, because a change may
    // replace or erase the value.
    const json* find(std::string_view key) const {
        const auto found = values.find(key);
        return found == values.end() ? nullptr : &*found;
    }
};

SettingsStore::SettingsStore(std::filesystem::path file, Log log)
    : file_(std::move(file)), document_(std::make_unique<Document>()) {
    // Without a path the store lives in memory only; save has the matching test and reports
    // success.
    if (file_.empty()) {
        return;
    }
    removeStaleTemporaryFiles(file_);
    const auto report = [&log](const std::string& message) {
        if (log) {
            log(message);
        }
    };

    std::string contents;
    try {
        contents = FileContents::read(file_, maximumFileSize);
    } catch (const std::system_error& failure) {
        // A missing file is the normal first start and is not reported. Other read failures are,
        // and here too the store begins empty.
        if (failure.code() != std::errc::no_such_file_or_directory) {
            report("cannot read the settings file " + file_.string() + ": " + failure.code().message());
        }
        return;
    }
    // Parsing without exceptions gives a discarded value on a syntax error. That is no object, so
    // it is handled as damaged just like valid JSON of another kind, such as a list.
    json values = json::parse(contents, nullptr, false);
    if (values.is_object()) {
        document_->values = std::move(values);
        return;
    }
    std::error_code error;
    const std::filesystem::path aside =
        file_.string() + ".corrupt-" + UTCTime::timestamp(std::chrono::system_clock::now());
    // Moved away before anything can be saved, so that the next save does not overwrite the
    // damaged contents.
    std::filesystem::rename(file_, aside, error);
    if (error) {
        report("the settings file " + file_.string() + " is damaged and cannot be moved aside (" +
               error.message() + "); starting with empty settings");
    } else {
        report("the settings file " + file_.string() + " is damaged; kept as " + aside.string() +
               ", starting with empty settings");
    }
}

// Defined here because deleting the Document requires its complete type.
SettingsStore::~SettingsStore() = default;

// With XDG_CONFIG_HOME "/x" the result is "/x/app.ostrel.Code/settings.json"; without it, HOME
// "/h" gives "/h/.config/app.ostrel.Code/settings.json". Nothing when neither is absolute.
std::optional<std::filesystem::path> SettingsStore::standardFile(const Environment& environment) {
    std::filesystem::path base;
    const auto configHome = setValue(environment, "XDG_CONFIG_HOME");
    const auto home = setValue(environment, "HOME");
    // Relative values of XDG_CONFIG_HOME are invalid and to be ignored.
    if (configHome && configHome->starts_with('/')) {
        base = *configHome;
    } else if (home && home->starts_with('/')) {
        base = std::filesystem::path(*home) / ".config";
    } else {
        return std::nullopt;
    }
    return base / folderName / fileName;
}

// A value of another type reads as absent, so a hand-edited file cannot make a getter fail. The
// result is a copy and stays valid after the lock is released.
std::optional<bool> SettingsStore::boolean(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    const json* value = document_->find(key);
    return value && value->is_boolean() ? std::optional(value->get<bool>()) : std::nullopt;
}

std::optional<std::int64_t> SettingsStore::integer(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    const json* value = document_->find(key);
    return value ? JSONValue::int64(*value) : std::nullopt;
}

std::optional<double> SettingsStore::number(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    const json* value = document_->find(key);
    // Integers count as numbers as well, so a stored 1 reads as 1.0.
    return value && value->is_number() ? std::optional(value->get<double>()) : std::nullopt;
}

std::optional<std::string> SettingsStore::text(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    const json* value = document_->find(key);
    return value && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}

// All or nothing: ["a", 1] gives nothing rather than a shortened list, while an empty list is a
// valid result.
std::optional<std::vector<std::string>> SettingsStore::texts(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    const json* value = document_->find(key);
    if (!value || !value->is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> result;
    for (const auto& element : *value) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        result.push_back(element.get<std::string>());
    }
    return result;
}

std::optional<SettingsStore::Date> SettingsStore::date(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    const json* value = document_->find(key);
    // Exactly the shape that encode writes for a date; an object with further members is not taken
    // for one.
    if (!value || !value->is_object() || value->size() != 1) {
        return std::nullopt;
    }
    const auto member = value->find(dateMember);
    return member != value->end() && member->is_string() ? UTCTime::parseTimestamp(member->get<std::string>())
                                                         : std::nullopt;
}

std::error_code SettingsStore::set(std::string_view key, Value value) {
    return apply({{key, std::move(value)}});
}

std::error_code SettingsStore::remove(std::string_view key) {
    return apply({{key, std::nullopt}});
}

// An error concerns the file only: the change stays in force in memory, and a later save writes it
// along with the rest.
std::error_code SettingsStore::apply(const std::vector<Change>& changes) {
    change(changes);
    return save();
}

// The whole batch runs under one lock, so readers see all of it or none. When a key occurs twice,
// the later entry wins.
void SettingsStore::change(const std::vector<Change>& changes) {
    const std::lock_guard lock(mutex_);
    for (const auto& [key, value] : changes) {
        const std::string name = UnicodeText::toValidUTF8(key);
        if (value) {
            document_->values[name] = encode(*value);
        } else {
            document_->values.erase(name);
        }
    }
    // Raised under the same lock as the change, so that a number always belongs to one exact
    // state.
    ++changedGeneration_;
}

std::error_code SettingsStore::save() {
    if (file_.empty()) {
        return {};
    }
    std::string contents;
    std::uint64_t generation = 0;
    {
        // Text and number must be taken together. If one save holds state 5 and another writes
        // state 6 first, the first finds 5 <= 6 below and leaves the newer file alone.
        const std::lock_guard lock(mutex_);
        contents = document_->values.dump(4) + "\n";
        generation = changedGeneration_;
    }
    // Readers wait only for the change in memory, not for the disk.
    const std::lock_guard lock(fileMutex_);
    if (generation <= writtenGeneration_) {
        return {}; // this state, or a later one that holds it, is on disk already
    }
    try {
        AtomicFile::replace(file_, contents);
    } catch (const std::system_error& error) {
        // writtenGeneration_ stays as it was, so the next save does not mistake this state for one
        // already written.
        return error.code();
    }
    writtenGeneration_ = generation;
    return {};
}

} // namespace ostrel
