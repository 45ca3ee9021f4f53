/*
 * Loads the stored library at start and writes it back whole on each real change. The constructor
 * clears leftovers, reads the file and closes turns that were still running; after that, commit()
 * is the one way to new state, called by update() with the lock held. The file is written first
 * and memory replaced second, so readers do not see a change that was not stored.
 */
#include "Library.hpp"

#include "AtomicFile.hpp"
#include "DataFolder.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

namespace ostrel::core {

namespace {

// A turn cannot go on after the core that ran it stopped; say so in the conversation.
void closeInterruptedTurns(LibraryState& state) {
    for (auto& conversation : state.conversations) {
        if (conversation.status == "running") {
            conversation.closeOpenSteps("This step was cut short when the core stopped.");
            conversation.notice("This turn was interrupted when the core stopped.", "info");
            conversation.status = "idle";
        }
    }
}

} // namespace

Library::Library(const std::filesystem::path& folder, Log log)
    : file_(folder / "library.json"), log_(std::move(log)) {
    DataFolder::create(folder);
    // A core killed in the middle of a write leaves its temporary file behind; it was never acknowledged.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("." + file_.filename().string() + ".")) {
            std::filesystem::remove(entry.path());
        }
    }
    std::ifstream input(file_, std::ios::binary);
    if (!input) {
        // A missing file just means an empty library. One that exists but cannot be opened must
        // stop the start, or the next commit would replace it with an almost empty one.
        if (std::filesystem::exists(file_)) {
            throw std::system_error(errno, std::generic_category(), "reading " + file_.string());
        }
        return;
    }
    std::stringstream contents;
    contents << input.rdbuf();
    try {
        state_ = nlohmann::json::parse(contents.str()).get<LibraryState>();
    } catch (const std::exception& error) {
        const auto aside = file_.string() + ".broken-" + timestampNow();
        std::filesystem::rename(file_, aside);
        log_("the stored library could not be read (" + std::string(error.what()) + "); moved it to " +
             aside);
        state_ = {};
    }
    // This changes memory only; the file follows with the next commit that alters something.
    closeInterruptedTurns(state_);
}

void Library::commit(LibraryState next) {
    if (next == state_) {
        return;
    }
    try {
        // The replace handler swaps invalid UTF-8 for a replacement character, where the default
        // would throw on it.
        writeFileAtomically(
            file_, nlohmann::json(next).dump(1, '\t', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::system_error& error) {
        log_("could not store the library: " + std::string(error.what()));
        // The log gets the full error text, the caller only the system's reason; state_ is still
        // untouched here.
        throw StoreError("The change could not be saved: " + error.code().message() + ".");
    }
    state_ = std::move(next);
}

} // namespace ostrel::core
