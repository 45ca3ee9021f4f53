#pragma once

#include "ConversationEvents.hpp"
#include "Library.hpp"
#include "LiveTurn.hpp"
#include "ModelAddress.hpp"
#include "ModelClient.hpp"
#include "ProviderKeys.hpp"
#include "ShellChannel.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace ostrel::core {

// The reference core's assistant. With a model server to talk to (a provider's key, or the user's own
// server) a turn sends the conversation to the model and streams the answer into it; without one it is
// simulated honestly: the assistant asks to list the project's top-level files ("waiting_permission") and,
// once the user answers, does so (or not). Either way a turn runs as "running" and ends "idle"; the shell
// hears of it through "notify" and "attention", and the pages through the conversation's events.
class Assistant {
public:
    Assistant(Library& library, ShellChannel& channel, ProviderKeys& keys, ProviderRoots roots,
              std::chrono::milliseconds stepDelay);
    ~Assistant();

    Assistant(const Assistant&) = delete;
    Assistant& operator=(const Assistant&) = delete;

    // Stores the user's message and starts a turn. Throws ApiError (unknown conversation, a turn under
    // way, empty text) or StoreError.
    Conversation postMessage(const std::string& conversationID, const std::string& text);
    // Answers a pending permission and lets the turn go on. Throws ApiError or StoreError.
    // With `remember`, a read is allowed in the project from now on, or a command's exact argument list.
    Conversation answerPermission(const std::string& conversationID, const std::string& permissionID,
                                  bool approved, bool remember = false);
    // Puts back the bytes an edit replaced. Throws ApiError (unknown, already reverted, the file changed
    // since, a turn running) or StoreError.
    Conversation revertEdit(const std::string& conversationID, const std::string& editID);
    // Ends the running turn at once, keeping what has arrived of its answer. Throws ApiError (unknown
    // conversation, no turn running) or StoreError.
    Conversation stopTurn(const std::string& conversationID);
    // A conversation was deleted: its turn ends and its watchers hear of it.
    void forget(const std::string& conversationID);

    // The conversation in full, with the answer streaming in so far under "streaming"; nothing when there
    // is no such conversation.
    std::optional<nlohmann::json> view(const std::string& conversationID) const;
    ConversationEvents& events() { return events_; }

    // Reports the number of conversations that wait for the user (sent only when it changed).
    void reportAttention();

    // Ends the worker and every turn; a streaming answer is kept as far as it came.
    void stop();

private:
    enum class Step { ask, finish };
    struct Work {
        std::chrono::steady_clock::time_point due;
        std::string conversationID;
        Step step;
        bool operator>(const Work& other) const { return due > other.due; }
    };
    struct Ending {
        std::string ending;                                       // of the answer: "", "stopped" or "cut"
        std::vector<std::pair<std::string, std::string>> notices; // text and level, after the answer
    };

    void schedule(const std::string& conversationID, Step step);
    void run();
    void perform(const Work& work);
    void ask(const std::string& conversationID);
    void finish(const std::string& conversationID);

    void startModelTurn(const std::string& conversationID, const std::string& provider,
                        const std::string& model);
    void runModelTurn(const std::shared_ptr<LiveTurn>& turn, ModelTarget target);
    StreamOutcome streamWithRetries(const std::shared_ptr<LiveTurn>& turn, const ModelTarget& target,
                                    const std::vector<TurnMessage>& messages, int maxTokens);
    void endModelTurn(const std::shared_ptr<LiveTurn>& turn, const Ending& ending);
    Ending cancelledEnding(const LiveTurn& turn) const;
    Ending answerEnding(const StreamOutcome& outcome, const ModelTarget& target, std::size_t bytesSent,
                        const LiveTurn& turn) const;

    // Tool steps (AssistantTools.cpp).
    // Stores an answer that calls tools as a step of the turn; false when the turn has ended meanwhile.
    bool storeCallingAnswer(const std::shared_ptr<LiveTurn>& turn, std::vector<ToolCall> calls);
    // Carries out the calls of the last answer that have no result yet, asking for approval where it is
    // needed. False when the turn waits for the person (the turn's thread then ends) or has ended.
    bool runOpenCalls(const std::shared_ptr<LiveTurn>& turn);
    // The number of answers since the user's last message.
    int stepsTaken(const std::string& conversationID) const;
    void notifyApproval(const std::string& conversationID);
    long contextWindow(const ModelTarget& target);
    void addNotice(const std::string& conversationID, const std::string& text, const std::string& level);

    void publish(const std::string& conversationID);
    void notifyFinished(const std::string& conversationID);
    void announce(const std::string& conversationID, ShellChannel::NotifyKind kind, const std::string& what);
    void reapTurns();

    Library& library_;
    ShellChannel& channel_;
    ProviderKeys& keys_;
    ProviderRoots roots_;
    ConversationEvents events_;
    std::filesystem::path backups_; // the bytes that applied edits replaced, by edit
    std::mutex revertMutex_;
    std::chrono::milliseconds stepDelay_;
    std::mutex attentionMutex_;

    mutable std::mutex turnsMutex_;
    std::map<std::string, std::shared_ptr<LiveTurn>> live_;
    std::vector<std::pair<std::shared_ptr<LiveTurn>, std::thread>> turnThreads_;
    std::map<std::string, long> windows_; // reported context windows by server and model

    std::mutex mutex_;
    std::condition_variable wake_;
    std::priority_queue<Work, std::vector<Work>, std::greater<>> queue_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace ostrel::core
