#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel::core {

// A turn whose answer is streaming in: the text so far, and who ends it. The turn's own thread and a
// user's Stop race to end it; whichever claims it first writes the answer, exactly once.
class LiveTurn {
public:
    explicit LiveTurn(std::string conversationID) : conversationID_(std::move(conversationID)) {}

    const std::string& conversationID() const { return conversationID_; }

    struct Snapshot {
        std::string text;
        long pieces = 0; // how many pieces make up the text
    };

    // Adds a piece unless the turn has ended; `publish` runs under the same lock, so watchers see the
    // pieces in order and a snapshot never misses or repeats one.
    template <class Publish>
    void add(std::string_view piece, Publish&& publish) {
        std::lock_guard lock(mutex_);
        if (claimed_) {
            return;
        }
        text_.append(piece);
        publish(pieces_++);
    }

    Snapshot snapshot() const {
        std::lock_guard lock(mutex_);
        return {text_, pieces_};
    }

    // The first caller gets the text and ends the turn; later callers get nothing.
    std::optional<std::string> claim() {
        std::lock_guard lock(mutex_);
        if (claimed_) {
            return std::nullopt;
        }
        claimed_ = true;
        cancelled_ = true;
        wake_.notify_all();
        return text_;
    }

    // The text of an answer that goes on with tool calls, which is stored as a step of its own; the next
    // answer streams in from nothing. Nothing when the turn has ended.
    std::optional<std::string> takeStep() {
        std::lock_guard lock(mutex_);
        if (claimed_) {
            return std::nullopt;
        }
        pieces_ = 0;
        return std::exchange(text_, {});
    }

    // A tool step runs from toolStarted() until its result is stored; Stop waits for that, so that the
    // result (output so far included) is in the conversation when the turn ends.
    void toolStarted() {
        std::lock_guard lock(mutex_);
        inTool_ = true;
    }
    void toolEnded() {
        std::lock_guard lock(mutex_);
        inTool_ = false;
        wake_.notify_all();
    }
    template <class Duration>
    void waitForTool(Duration patience) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, patience, [this] { return !inTool_; });
    }

    // The person pressed Stop (rather than the core stopping).
    void stopByUser() {
        stoppedByUser_ = true;
        cancel();
    }
    bool stoppedByUser() const { return stoppedByUser_; }

    void cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        wake_.notify_all();
    }
    bool cancelled() const { return cancelled_; }

    // Waits up to `delay` (a retry's back-off); false when the turn was cancelled meanwhile.
    template <class Duration>
    bool pause(Duration delay) {
        std::unique_lock lock(mutex_);
        return !wake_.wait_for(lock, delay, [this] { return cancelled_.load(); });
    }

    std::atomic<bool> done{false}; // its thread has nothing left to do

private:
    std::string conversationID_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::string text_;
    long pieces_ = 0;
    bool claimed_ = false;
    bool inTool_ = false;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> stoppedByUser_{false};
};

} // namespace ostrel::core
