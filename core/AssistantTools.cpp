// The assistant's tool steps: an answer's calls are checked, asked for where the person must approve them,
// carried out in the project's folder, and their results stored as steps of the conversation.

#include "ApiError.hpp"
#include "Assistant.hpp"
#include "tools/ToolBox.hpp"

#include <algorithm>
#include <set>

namespace ostrel::core {

namespace {

using nlohmann::json;

// What one open call of the last answer needs next.
struct OpenCall {
    ToolCall call;
    std::string projectPath;
    // False does not refuse a read; it makes the read wait for the person's approval.
    bool readingAllowed = false;
    // Argument lists are compared whole: an entry {"make", "test"} covers neither {"make"} nor
    // {"make", "test", "-j8"}.
    std::vector<std::vector<std::string>> allowedCommands;
    std::optional<Permission> permission; // asked already
    json readHashes = json::object();     // path -> hash at the model's last reading (or writing) of it
    int commandTimeout = 300;
};

// Finds the first call of the last answer that has no outcome yet. Progress is read from the
// stored steps alone, so a new thread can carry on after an approval. Empty when no call is open,
// or when the conversation or its project is gone.
std::optional<OpenCall> nextOpenCall(const LibraryState& state, const std::string& conversationID) {
    const auto conversation = std::ranges::find(state.conversations, conversationID, &Conversation::id);
    if (conversation == state.conversations.end()) {
        return std::nullopt;
    }
    const auto project = std::ranges::find(state.projects, conversation->projectID, &Project::id);
    // The calls of the turn's last answer; notices (a revert, say) may come after it.
    const auto answer = std::ranges::find_if(
        conversation->messages.rbegin(), conversation->messages.rend(),
        [](const ChatMessage& message) { return message.role == "assistant" || message.role == "user"; });
    if (answer == conversation->messages.rend() || !answer->toolCalls.is_array() ||
        project == state.projects.end()) {
        return std::nullopt;
    }
    // Calls are taken in the order listed. With A done, B waiting and C without a step, B is
    // returned and C is not looked at yet.
    for (const auto& stored : answer->toolCalls) {
        OpenCall open{{stored.value("id", ""), stored.value("name", ""), stored.value("arguments", "")},
                      project->path,
                      project->readingAllowed,
                      project->allowedCommands,
                      std::nullopt,
                      json::object(),
                      state.settings.commandTimeoutSeconds};
        // The search covers the whole conversation, so an identifier repeated from an older answer
        // would find that call's finished step and this call would be skipped. storeCallingAnswer
        // prevents that by replacing repeated identifiers.
        const auto step = std::ranges::find_if(conversation->messages, [&](const ChatMessage& message) {
            return message.tool.is_object() && message.tool.value("call_id", "") == open.call.id;
        });
        // A step at "running" counts as dealt with too, so a call that was begun is not carried
        // out a second time.
        if (step != conversation->messages.end() && step->tool.value("state", "") != "waiting") {
            continue; // carried out, refused or stopped
        }
        if (step != conversation->messages.end()) {
            const auto permission =
                std::ranges::find(conversation->permissions, step->permissionID, &Permission::id);
            if (permission != conversation->permissions.end()) {
                open.permission = *permission;
            }
        }
        // Later messages overwrite earlier ones: hashes h1 and then h2 for the same path leave h2.
        for (const auto& message : conversation->messages) {
            if (message.tool.is_object() && message.tool.contains("file_hash")) {
                open.readHashes[message.tool["file_hash"].value("path", "")] =
                    message.tool["file_hash"].value("hash", "");
            }
        }
        return open;
    }
    return std::nullopt;
}

json stepRecord(const ToolCall& call, const json& input, const std::string& summary,
                const std::string& state) {
    return {
        {"call_id", call.id}, {"name", call.name}, {"input", input}, {"summary", summary}, {"state", state}};
}

} // namespace

// Moves the turn's text into an assistant message together with its calls, where runOpenCalls
// later finds them. False means that takeStep() gave nothing or that the conversation is no longer
// running; no message is added then.
bool Assistant::storeCallingAnswer(const std::shared_ptr<LiveTurn>& turn, std::vector<ToolCall> calls) {
    const auto text = turn->takeStep();
    if (!text) {
        return false;
    }
    const std::string& id = turn->conversationID();
    const bool stored = library_.update([&](LibraryState& state) {
        Conversation* conversation = state.conversation(id);
        if (!conversation || conversation->status != "running") {
            return false;
        }
        // A call needs an identifier of its own to be answered; a model that gives none, or one used
        // before, gets one.
        std::set<std::string> used;
        for (const auto& message : conversation->messages) {
            for (const auto& call : message.toolCalls.is_array() ? message.toolCalls : json::array()) {
                used.insert(call.value("id", ""));
            }
        }
        json listed = json::array();
        for (auto& call : calls) {
            // With two calls both identified as "c1", the first keeps the identifier and the
            // second gets a new one, because `used` grows inside the loop.
            if (call.id.empty() || call.id.size() > 200 || used.contains(call.id)) {
                call.id = makeID("call");
            }
            used.insert(call.id);
            listed.push_back({{"id", call.id}, {"name", call.name}, {"arguments", call.arguments}});
        }
        conversation->append("assistant", *text).toolCalls = listed;
        return true;
    });
    publish(id);
    return stored;
}

// Counts the assistant messages after the last user message: user, assistant, tool, tool,
// assistant gives 2. Without a user message the search ends at rend() and the whole conversation
// is counted.
int Assistant::stepsTaken(const std::string& conversationID) const {
    return library_.read([&](const LibraryState& state) {
        const auto conversation = std::ranges::find(state.conversations, conversationID, &Conversation::id);
        if (conversation == state.conversations.end()) {
            return 0;
        }
        const auto lastUser = std::ranges::find(conversation->messages.rbegin(),
                                                conversation->messages.rend(), "user", &ChatMessage::role);
        return static_cast<int>(std::count_if(conversation->messages.rbegin(), lastUser,
                                              [](const ChatMessage& m) { return m.role == "assistant"; }));
    });
}

// Takes the open calls one by one until none is left. False means that this turn must not go on:
// it has ended, or it has stopped to ask the person. True also comes back after a cancellation, so
// it does not prove by itself that the calls are done.
bool Assistant::runOpenCalls(const std::shared_ptr<LiveTurn>& turn) {
    const std::string& id = turn->conversationID();
    while (!turn->cancelled()) {
        // The state is read again for each call, so a file hash stored with the previous result
        // counts for the next one. The loop advances because a handled call's step is left in a
        // state other than "waiting".
        const auto open = library_.read([&](const LibraryState& state) { return nextOpenCall(state, id); });
        if (!open) {
            return true;
        }
        const ToolCall& call = open->call;
        // Empty arguments count as an empty object. With exceptions switched off, bad JSON gives a
        // discarded value, and the record then shows the raw text instead.
        json input = json::parse(call.arguments.empty() ? "{}" : call.arguments, nullptr, false);
        const json shownInput = input.is_discarded() ? json(call.arguments) : input;
        // Sets the call's step to `record` and `text`, adding it when it is new; false when the turn ended.
        const auto setStep = [&](const json& record, const std::string& text,
                                 const std::string& permissionID = {}) {
            const bool set = library_.update([&](LibraryState& state) {
                Conversation* conversation = state.conversation(id);
                if (!conversation || conversation->status == "idle") {
                    return false;
                }
                // One message serves the call from "waiting" through "running" to its result, so
                // nextOpenCall finds a single step for the identifier.
                ChatMessage* step = conversation->step(call.id);
                if (!step) {
                    step = &conversation->append("tool", text, permissionID);
                }
                step->text = text;
                step->tool = record;
                return true;
            });
            publish(id);
            return set;
        };

        std::optional<ToolBox::Proposal> proposal;
        std::optional<ProjectFolder> project;
        try {
            if (input.is_discarded() || !input.is_object()) {
                throw ToolRefusal("The arguments of " + call.name +
                                  " are not a JSON object: " + call.arguments.substr(0, 200));
            }
            project.emplace(open->projectPath);
            // After approval the edit is planned again from the file as it was proposed, so that a change
            // made in between is refused.
            const auto approvedHashes = open->permission
                                            ? open->permission->details.value("base_hashes", json::object())
                                            : open->readHashes;
            proposal = ToolBox::propose(*project, call.name, input, [&](const std::string& path) {
                return approvedHashes.contains(path) ? std::optional(approvedHashes[path].get<std::string>())
                                                     : std::nullopt;
            });
        } catch (const std::exception& refusal) {
            // A refused or failed plan becomes the call's result, so the next call can still run.
            if (!setStep(stepRecord(call, shownInput, call.name, "failed"), refusal.what())) {
                return false;
            }
            continue;
        }

        if (open->permission && open->permission->state == "denied") {
            if (!setStep(stepRecord(call, input, proposal->summary, "denied"), "The person denied this.")) {
                return false;
            }
            continue;
        }
        // A stored permission decides alone. Without one, a read follows the project's setting, a
        // command must equal an allowed argument list, and any other kind comes out false and is
        // asked for.
        const bool allowed =
            open->permission ? open->permission->state == "approved"
            : proposal->kind == "read"
                ? open->readingAllowed
                : proposal->kind == "command" &&
                      std::ranges::find(open->allowedCommands, proposal->argv) != open->allowedCommands.end();
        if (!allowed) {
            auto details = proposal->details(*project);
            // Keeps the hash the edit was planned from, for example {"a.txt": "h1"}. After
            // approval it is read back in place of readHashes, which ties the new plan to the
            // contents the person was asked about.
            if (proposal->edit) {
                details["base_hashes"] = json{{proposal->edit->path, proposal->edit->baseHash}};
            }
            const Permission permission{makeID("perm"), call.name, proposal->summary, "pending", details};
            // The turn's thread ends here; the answer starts another. Stop meanwhile finds no live turn.
            {
                std::lock_guard lock(turnsMutex_);
                // The entry may by now belong to another turn of the same conversation, so it is
                // removed only while it is still this one.
                if (const auto found = live_.find(id); found != live_.end() && found->second == turn) {
                    live_.erase(found);
                }
            }
            if (!turn->claim()) {
                return false;
            }
            // The permission, the waiting step that carries its identifier and the new status go
            // into one update, because nextOpenCall gets from the step to the permission by that
            // identifier.
            const bool asked = library_.update([&](LibraryState& state) {
                Conversation* conversation = state.conversation(id);
                if (!conversation || conversation->status != "running") {
                    return false;
                }
                conversation->permissions.push_back(permission);
                conversation->append("tool", {}, permission.id).tool =
                    stepRecord(call, input, proposal->summary, "waiting");
                conversation->status = "waiting_permission";
                return true;
            });
            if (asked) {
                publish(id);
                notifyApproval(id);
                reportAttention();
            }
            return false;
        }

        // Stop waits from here until the result is stored.
        turn->toolStarted();
        // The destructor runs at the end of the loop body, after the last setStep(), and also on
        // an early return or an exception, so toolEnded() follows on those paths too.
        struct ToolEnds {
            LiveTurn& turn;
            ~ToolEnds() { turn.toolEnded(); }
        } ends{*turn};
        // Stored before the work begins: if the turn has ended the tool is not run, and once the
        // step says "running" the call is no longer open.
        if (!setStep(stepRecord(call, input, proposal->summary, "running"), {})) {
            return false;
        }
        const auto result =
            ToolBox::perform(*project, *proposal,
                             {[&] { return turn->cancelled(); }, std::chrono::seconds(open->commandTimeout),
                              backups_, makeID("edit")});
        auto record = stepRecord(call, input, proposal->summary, result.failed ? "failed" : "done");
        // The tool's own keys are merged over the common ones. `file_hash` and `edit`, which
        // nextOpenCall and revertEdit look for, come in this way.
        record.update(result.record);
        if (proposal->kind == "command") {
            record["argv"] = proposal->argv;
            record["folder"] = project->root().string();
        }
        setStep(record, result.output);
    }
    return true;
}

// Finds the edit's record, restores the file, then marks the record; the failures handled here
// come out as ApiError.
Conversation Assistant::revertEdit(const std::string& conversationID, const std::string& editID) {
    // Held to the end, so two requests for the same edit cannot both pass the `reverted` check and
    // restore the file twice.
    std::lock_guard serial(revertMutex_);
    struct Found {
        std::string projectPath;
        json edit;
    };
    const auto found = library_.read([&](const LibraryState& state) {
        const auto conversation = std::ranges::find(state.conversations, conversationID, &Conversation::id);
        if (conversation == state.conversations.end()) {
            throw ApiError::notFound("There is no conversation " + conversationID + ".");
        }
        // A running turn may be working on the same files. A conversation waiting for permission
        // passes, since an approved edit is planned again against its stored hash.
        if (conversation->status == "running") {
            throw ApiError::conflict("Wait until the assistant has finished its turn, then revert the edit.");
        }
        const auto project = std::ranges::find(state.projects, conversation->projectID, &Project::id);
        for (const auto& message : conversation->messages) {
            if (message.tool.is_object() && message.tool.contains("edit") &&
                message.tool["edit"].value("id", "") == editID && project != state.projects.end()) {
                return Found{project->path, message.tool["edit"]};
            }
        }
        throw ApiError::notFound("There is no edit " + editID + " in this conversation.");
    });
    if (found.edit.value("reverted", false)) {
        throw ApiError::conflict("This edit was already reverted.");
    }
    const std::string path = found.edit.value("path", "");
    try {
        FileEdit::revert(ProjectFolder(found.projectPath), path, found.edit.value("created", false),
                         found.edit.value("after_hash", ""), backups_, editID);
    } catch (const std::filesystem::filesystem_error& error) {
        throw ApiError::conflict("The project folder cannot be opened: " + error.code().message() + ".");
    } catch (const ToolRefusal& refusal) {
        throw ApiError::conflict(refusal.what());
    }
    // The mark follows the file work, so a revert that threw leaves the edit unmarked and open to
    // another try. The conversation is looked up again because it may have been removed in
    // between.
    auto reverted = library_.update([&](LibraryState& state) {
        Conversation* conversation = state.conversation(conversationID);
        if (!conversation) {
            throw ApiError::notFound("There is no conversation " + conversationID + ".");
        }
        for (auto& message : conversation->messages) {
            if (message.tool.is_object() && message.tool.contains("edit") &&
                message.tool["edit"].value("id", "") == editID) {
                message.tool["edit"]["reverted"] = true;
            }
        }
        conversation->notice("Reverted the edit of " + path + ".", "info");
        return *conversation;
    });
    publish(conversationID);
    return reverted;
}

} // namespace ostrel::core
