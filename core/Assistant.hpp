#pragma once

#include "Library.hpp"
#include "ShellChannel.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <queue>
#include <thread>

namespace ostrel::core {

// The reference core's assistant, simulated honestly: no model is called. A message starts a turn
// ("running"); a moment later the assistant asks to list the project's top-level files
// ("waiting_permission" with one pending permission); once the user answers it does so (or not) and
// finishes its turn ("idle"). The shell hears of each moment through "notify" and "attention".
class Assistant {
public:
    Assistant(Library& library, ShellChannel& channel, std::chrono::milliseconds stepDelay);
    ~Assistant();

    Assistant(const Assistant&) = delete;
    Assistant& operator=(const Assistant&) = delete;

    // Stores the user's message and starts a turn. Throws ApiError (unknown conversation, a turn under
    // way, empty text) or StoreError.
    Conversation postMessage(const std::string& conversationID, const std::string& text);
    // Answers a pending permission and lets the turn go on. Throws ApiError or StoreError.
    Conversation answerPermission(const std::string& conversationID, const std::string& permissionID,
                                  bool approved);

    // Reports the number of conversations that wait for the user (sent only when it changed).
    void reportAttention();

    // Ends the worker; pending steps are dropped (the next start closes their turns).
    void stop();

private:
    enum class Step { ask, finish };
    struct Work {
        std::chrono::steady_clock::time_point due;
        std::string conversationID;
        Step step;
        bool operator>(const Work& other) const { return due > other.due; }
    };

    void schedule(const std::string& conversationID, Step step);
    void run();
    void perform(const Work& work);
    void ask(const std::string& conversationID);
    void finish(const std::string& conversationID);

    Library& library_;
    ShellChannel& channel_;
    std::chrono::milliseconds stepDelay_;
    std::mutex attentionMutex_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::priority_queue<Work, std::vector<Work>, std::greater<>> queue_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace ostrel::core
