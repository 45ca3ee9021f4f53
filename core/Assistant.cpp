/*
 * Takes each conversation's turn along one of two paths. A new message or an answered permission
 * is stored with the status "running"; then a thread for a model turn starts, or a delayed step is
 * queued for the single worker, which asks to list the project's folder or finishes the turn.
 * Queued steps check the stored status before acting, so one that finds its conversation stopped
 * or deleted does nothing. Changes are stored before they are published. mutex_ guards the step
 * queue, turnsMutex_ the live turns and their threads, and attentionMutex_ keeps attention reports
 * in order.
 */
#include "Assistant.hpp"

#include "ApiError.hpp"
#include "ModelChoice.hpp"

#include <algorithm>
#include <filesystem>

namespace ostrel::core {

namespace {

// Counted in bytes, not characters, and without the ellipsis that titleFrom adds.
constexpr std::size_t titleLength = 60;
constexpr std::size_t listedEntries = 30;

// The first line of the text, cut at a character boundary.
std::string titleFrom(const std::string& text) {
    // Without a line break find gives npos, and substr then takes the whole text.
    std::string line = text.substr(0, text.find('\n'));
    if (line.size() <= titleLength) {
        return line;
    }
    std::size_t end = titleLength;
    // UTF-8 continuation bytes have the form 10xxxxxx. If a two-byte character fills bytes 59 and
    // 60, line[60] is a continuation byte, so end moves back to 59 and the character is dropped
    // whole instead of being split.
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) {
        --end;
    }
    return line.substr(0, end) + "…";
}

// An empty title would show as a bare pair of quotation marks, so a neutral subject takes its
// place. The phrases added to it begin with a space.
std::string quoted(const std::string& title) {
    return title.empty() ? "A conversation" : "“" + title + "”";
}

std::string listFolder(const std::string& path) {
    std::vector<std::string> names;
    std::error_code error;
    // With an error_code, a missing or unreadable folder ends the loop instead of throwing, and
    // the reply then says so. An error halfway discards the names gathered so far.
    for (std::filesystem::directory_iterator entries(path, error), end; !error && entries != end;
         entries.increment(error)) {
        names.push_back(entries->path().filename().string() + (entries->is_directory() ? "/" : ""));
    }
    if (error) {
        return "I could not read " + path + ": " + error.message() + ".";
    }
    if (names.empty()) {
        return path + " is empty.";
    }
    // Directory iteration has no defined order. Sorting makes the listing repeatable and decides
    // which names fall within the limit; it compares bytes, so ASCII capitals come before small
    // letters.
    std::ranges::sort(names);
    std::string text = "Here is the top of " + path + ":\n";
    for (std::size_t i = 0; i < std::min(names.size(), listedEntries); ++i) {
        text += "• " + names[i] + "\n";
    }
    // A folder with 42 entries shows 30 of them and "… and 12 more."
    if (names.size() > listedEntries) {
        text += "… and " + std::to_string(names.size() - listedEntries) + " more.\n";
    }
    return text + "That is as far as I go: this reference core simulates the assistant and calls no model.";
}

} // namespace

// The worker starts inside the initializer list and uses the mutex, the queue and stopping_ at
// once. worker_ is therefore declared last in the class, so that everything else is constructed
// before it; keep it there.
Assistant::Assistant(Library& library, ShellChannel& channel, ProviderKeys& keys, ProviderRoots roots,
                     std::chrono::milliseconds stepDelay)
    : library_(library), channel_(channel), keys_(keys), roots_(std::move(roots)),
      backups_(library.file().parent_path() / "edits"), stepDelay_(stepDelay), worker_([this] { run(); }) {}

// Joins the threads while the members they use still exist; destroying a std::thread that is still
// joinable would terminate the process.
Assistant::~Assistant() {
    stop();
}

// May run twice, by an explicit call and again from the destructor: the second time the worker is
// no longer joinable and the swapped list is empty.
void Assistant::stop() {
    {
        // Setting the flag under the mutex closes the gap between the worker's check of stopping_
        // and its wait, in which the wake-up would be lost.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
    // The threads are moved out and joined without turnsMutex_, because a turn takes that mutex
    // while it ends; joining under it would deadlock.
    std::vector<std::pair<std::shared_ptr<LiveTurn>, std::thread>> turns;
    {
        std::lock_guard lock(turnsMutex_);
        turns.swap(turnThreads_);
    }
    // Every turn is cancelled before the first join, so they wind down side by side and not one
    // after the other.
    for (auto& [turn, thread] : turns) {
        turn->cancel();
    }
    for (auto& [turn, thread] : turns) {
        thread.join();
    }
    // Closed last, so the final state that ending turns publish can still go out.
    events_.closeAll();
}

Conversation Assistant::postMessage(const std::string& conversationID, const std::string& text) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        throw ApiError::badRequest("The message is empty.");
    }
    // The idle check and the switch to "running" sit in one update; a read followed by a separate
    // update would leave a gap for a second message to start a second turn.
    auto conversation = library_.update([&](LibraryState& state) {
        Conversation* found = state.conversation(conversationID);
        if (!found) {
            throw ApiError::notFound("There is no conversation " + conversationID + ".");
        }
        if (found->status != "idle") {
            throw ApiError::conflict("The assistant is still working on this conversation.");
        }
        if (found->messages.empty() && found->title.empty()) {
            found->title = titleFrom(text);
        }
        // The provider is chosen once and kept for later messages. The model in the settings
        // belongs to the provider in the settings, so with another provider the model stays empty
        // and is settled when the turn starts.
        if (found->provider.empty()) {
            found->provider = ModelChoice::automaticProvider(state.settings, keys_);
            found->model = found->provider == state.settings.provider ? state.settings.model : "";
        }
        found->append("user", text);
        found->status = "running";
        return *found;
    });
    // Published before the turn starts, so watchers see the message and the running status ahead
    // of anything the turn sends.
    publish(conversationID);
    // No provider means there is no model to talk to, and the simulated steps take over.
    if (conversation.provider.empty()) {
        schedule(conversationID, Step::ask);
    } else {
        startModelTurn(conversationID, conversation.provider, conversation.model);
    }
    return conversation;
}

Conversation Assistant::stopTurn(const std::string& conversationID) {
    // The shared pointer keeps the turn alive after the lock is released. The lock must be gone
    // before endModelTurn, which takes the same mutex.
    std::shared_ptr<LiveTurn> turn;
    {
        std::lock_guard lock(turnsMutex_);
        if (const auto found = live_.find(conversationID); found != live_.end()) {
            turn = found->second;
        }
    }
    if (turn) {
        // A command the turn runs gets its group ended; its output so far is kept with its step.
        turn->stopByUser();
        // The tool gets five seconds to wind down first, because endModelTurn closes the steps
        // that are still open. If the turn's own thread ends it in the meantime, the call below
        // changes nothing.
        turn->waitForTool(std::chrono::seconds(5));
        endModelTurn(turn, {"stopped", {}});
    } else {
        // A simulated turn, or one that waits for approval: its next step finds it no longer running.
        library_.update([&](LibraryState& state) {
            Conversation* found = state.conversation(conversationID);
            if (!found) {
                throw ApiError::notFound("There is no conversation " + conversationID + ".");
            }
            if (found->status == "idle") {
                throw ApiError::conflict("No turn is running in this conversation.");
            }
            found->closeOpenSteps("The person stopped the turn before this step ran.");
            found->status = "idle";
        });
        // The stopped conversation may have been one of those waiting for approval, so the count
        // can drop.
        reportAttention();
        publish(conversationID);
        notifyFinished(conversationID);
    }
    // Read afresh, since neither branch hands back the stored result and the conversation may have
    // been deleted in between.
    return library_.read([&](const LibraryState& state) {
        const auto found = std::ranges::find(state.conversations, conversationID, &Conversation::id);
        if (found == state.conversations.end()) {
            throw ApiError::notFound("There is no conversation " + conversationID + ".");
        }
        return *found;
    });
}

void Assistant::forget(const std::string& conversationID) {
    std::shared_ptr<LiveTurn> turn;
    {
        std::lock_guard lock(turnsMutex_);
        if (const auto found = live_.find(conversationID); found != live_.end()) {
            turn = found->second;
            live_.erase(found);
        }
    }
    if (turn) {
        // Claiming the turn makes its thread's later endModelTurn come away empty, so nothing more
        // is written for the deleted conversation.
        turn->claim();
    }
    // Sent directly, because publish stays silent once view no longer finds the conversation.
    events_.publish(conversationID, {"deleted", nlohmann::json{{"id", conversationID}}.dump()});
}

std::optional<nlohmann::json> Assistant::view(const std::string& conversationID) const {
    auto json = library_.read([&](const LibraryState& state) -> std::optional<nlohmann::json> {
        const auto found = std::ranges::find(state.conversations, conversationID, &Conversation::id);
        return found == state.conversations.end() ? std::nullopt : std::optional<nlohmann::json>(*found);
    });
    // The two locks are taken one after the other, never nested. "streaming" is present only while
    // a turn is live, and one snapshot supplies both of its values.
    if (json) {
        std::lock_guard lock(turnsMutex_);
        if (const auto found = live_.find(conversationID); found != live_.end()) {
            const auto snapshot = found->second->snapshot();
            (*json)["streaming"] = {{"text", snapshot.text}, {"pieces", snapshot.pieces}};
        }
    }
    return json;
}

void Assistant::publish(const std::string& conversationID) {
    if (const auto json = view(conversationID)) {
        // Sends the whole conversation, not a difference. By default dump throws on invalid UTF-8,
        // which file names and command output can contain; the replace handler substitutes such
        // bytes.
        events_.publish(
            conversationID,
            {"conversation", json->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    }
}

void Assistant::notifyFinished(const std::string& conversationID) {
    announce(conversationID, ShellChannel::NotifyKind::finished, " has finished its turn.");
}

void Assistant::notifyApproval(const std::string& conversationID) {
    announce(conversationID, ShellChannel::NotifyKind::approval, " is waiting for your approval.");
}

void Assistant::announce(const std::string& conversationID, ShellChannel::NotifyKind kind,
                         const std::string& what) {
    struct Finished {
        std::string projectID, projectName, title;
    };
    // The strings are copied out so that the shell is called after the read has ended. A deleted
    // conversation is not announced, while a missing project only leaves its name empty.
    const auto finished = library_.read([&](const LibraryState& state) -> std::optional<Finished> {
        const auto conversation = std::ranges::find(state.conversations, conversationID, &Conversation::id);
        if (conversation == state.conversations.end()) {
            return std::nullopt;
        }
        const auto project = std::ranges::find(state.projects, conversation->projectID, &Project::id);
        return Finished{conversation->projectID, project == state.projects.end() ? "" : project->name,
                        conversation->title};
    });
    if (finished) {
        channel_.notify(kind, finished->projectName, quoted(finished->title) + what, finished->projectID,
                        conversationID);
    }
}

Conversation Assistant::answerPermission(const std::string& conversationID, const std::string& permissionID,
                                         bool approved, bool remember) {
    auto conversation = library_.update([&](LibraryState& state) {
        Conversation* found = state.conversation(conversationID);
        if (!found) {
            throw ApiError::notFound("There is no conversation " + conversationID + ".");
        }
        auto permission = std::ranges::find(found->permissions, permissionID, &Permission::id);
        if (permission == found->permissions.end()) {
            throw ApiError::notFound("There is no permission " + permissionID + " in this conversation.");
        }
        if (permission->state != "pending") {
            throw ApiError::conflict("This permission was already answered.");
        }
        // Model turns attach an object with details to their permissions; the simulated turn's ask
        // stores null, which leaves kind empty here and leads to Step::finish below.
        const std::string kind =
            permission->details.is_object() ? permission->details.value("kind", "") : std::string();
        // Refused before anything changes, and also when the answer is a denial. For a permitted
        // kind, remember has no effect on a denial.
        if (remember && kind != "read" && kind != "command") {
            throw ApiError::badRequest("Only reading and commands can be allowed for the whole project.");
        }
        permission->state = approved ? "approved" : "denied";
        if (remember && approved) {
            Project* project = state.project(found->projectID);
            if (project && kind == "read") {
                project->readingAllowed = true;
            } else if (project) {
                // The argument list is stored whole, so approving one command does not stand for
                // others with the same program; a list already present is not added twice.
                const auto argv = permission->details.at("argv").get<std::vector<std::string>>();
                if (std::ranges::find(project->allowedCommands, argv) == project->allowedCommands.end()) {
                    project->allowedCommands.push_back(argv);
                }
            }
        }
        // Only the simulated turn records the answer as a user message. In a model turn that would
        // restart the count of steps, which runs from the user's last message.
        if (kind.empty()) {
            found->append("user", approved ? "Approved: " + permission->description
                                           : "Denied: " + permission->description);
        }
        found->status = "running";
        return *found;
    });
    reportAttention();
    publish(conversationID);
    const auto asked = std::ranges::find(conversation.permissions, permissionID, &Permission::id);
    // The thread that asked has ended by now, so a new one starts and first picks up the calls
    // left open.
    if (asked->details.is_object()) {
        startModelTurn(conversationID, conversation.provider, conversation.model);
    } else {
        schedule(conversationID, Step::finish);
    }
    return conversation;
}

// Counts the stored statuses each time instead of keeping a counter, so stopped and deleted
// conversations need no bookkeeping of their own.
void Assistant::reportAttention() {
    // Counting and sending under one lock keeps two reports from overtaking each other.
    std::lock_guard lock(attentionMutex_);
    const int waiting = library_.read([](const LibraryState& state) {
        return static_cast<int>(
            std::ranges::count(state.conversations, "waiting_permission", &Conversation::status));
    });
    channel_.attention(waiting);
}

void Assistant::schedule(const std::string& conversationID, Step step) {
    {
        std::lock_guard lock(mutex_);
        // The steady clock keeps the delay right when the system time is changed.
        queue_.push({std::chrono::steady_clock::now() + stepDelay_, conversationID, step});
    }
    wake_.notify_all();
}

// The mutex is held except while waiting or performing a step. Steps still queued when the loop
// ends are dropped.
void Assistant::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (queue_.empty()) {
            wake_.wait(lock);
            continue;
        }
        if (wake_.wait_until(lock, queue_.top().due) == std::cv_status::no_timeout &&
            std::chrono::steady_clock::now() < queue_.top().due) {
            continue; // woken early: stopping, or an earlier step arrived
        }
        // Copied because pop destroys the element that top refers to.
        Work work = queue_.top();
        queue_.pop();
        // Released so that new steps can be scheduled, and stop can set its flag, while this one
        // works.
        lock.unlock();
        perform(work);
        lock.lock();
    }
}

void Assistant::perform(const Work& work) {
    // An exception that left the worker thread would terminate the process, so a failed step is
    // logged and the worker goes on.
    try {
        work.step == Step::ask ? ask(work.conversationID) : finish(work.conversationID);
    } catch (const std::exception& error) {
        // The turn stays where it was; the next start of the core closes it.
        channel_.log("the assistant could not go on in " + work.conversationID + ": " + error.what());
    }
}

void Assistant::ask(const std::string& conversationID) {
    const bool asked = library_.update([&](LibraryState& state) {
        Conversation* conversation = state.conversation(conversationID);
        Project* project = conversation ? state.project(conversation->projectID) : nullptr;
        if (!conversation || !project || conversation->status != "running") {
            return false; // deleted meanwhile
        }
        const Permission permission{makeID("perm"), "list_files", "List the files in " + project->path,
                                    "pending", nullptr};
        conversation->permissions.push_back(permission);
        // The message carries the permission's id, which ties the question to its answer.
        conversation->append("assistant",
                             "To get my bearings I would like to list the files at the top of " +
                                 project->path + ". May I?",
                             permission.id);
        conversation->status = "waiting_permission";
        return true;
    });
    if (asked) {
        publish(conversationID);
        notifyApproval(conversationID);
        reportAttention();
    }
}

void Assistant::finish(const std::string& conversationID) {
    const bool finished = library_.update([&](LibraryState& state) {
        Conversation* conversation = state.conversation(conversationID);
        Project* project = conversation ? state.project(conversation->projectID) : nullptr;
        if (!conversation || !project || conversation->status != "running") {
            return false;
        }
        // The last permission is the one this turn asked for; those of earlier turns come before
        // it. The empty check guards back(), which is undefined on an empty vector.
        const bool approved =
            !conversation->permissions.empty() && conversation->permissions.back().state == "approved";
        conversation->append("assistant", approved ? listFolder(project->path)
                                                   : "All right, I will leave the files alone. Tell me where "
                                                     "to look and I will take it from there.");
        conversation->status = "idle";
        return true;
    });
    if (finished) {
        publish(conversationID);
        notifyFinished(conversationID);
    }
}

} // namespace ostrel::core
