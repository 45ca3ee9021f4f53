#pragma once

#include "LibraryRecords.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <type_traits>

namespace ostrel::core {

// A change could not be stored; nothing changed, in memory or on disk.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The projects, conversations and settings, kept in one file of the data folder. Every change is
// written atomically before it becomes visible, so what the API acknowledged survives a crash. Safe to
// use from any thread.
class Library {
public:
    using Log = std::function<void(const std::string&)>;

    // Loads `folder`/library.json when it exists. A file that cannot be read as a library is moved aside
    // (to library.json.broken-<time>) rather than overwritten, and the library starts empty. Turns that
    // were under way when the last core stopped are closed. Throws std::system_error when the folder
    // cannot be created or read.
    Library(const std::filesystem::path& folder, Log log);

    const std::filesystem::path& file() const noexcept { return file_; }

    template <class Reader>
    auto read(Reader&& reader) const {
        std::lock_guard lock(mutex_);
        return reader(static_cast<const LibraryState&>(state_));
    }

    // Applies `change` to a copy of the state and stores the copy; only then does it replace the state.
    // An exception from `change` (such as an ApiError) leaves everything as it was; a failed write
    // throws StoreError.
    template <class Change>
    auto update(Change&& change) {
        std::lock_guard lock(mutex_);
        LibraryState next = state_;
        if constexpr (std::is_void_v<decltype(change(next))>) {
            change(next);
            commit(std::move(next));
        } else {
            auto result = change(next);
            commit(std::move(next));
            return result;
        }
    }

private:
    void commit(LibraryState next);

    std::filesystem::path file_;
    Log log_;
    mutable std::mutex mutex_;
    LibraryState state_;
};

} // namespace ostrel::core
