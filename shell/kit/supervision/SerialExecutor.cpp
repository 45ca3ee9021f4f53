/*
 * Runs tasks one at a time on a thread of its own, ordered by due time and, for equal times, by
 * the order of posting. The posting calls go through enqueue(), which wakes the thread if the new
 * task is the earliest, and run() sleeps until the first entry is due. A task tagged with a
 * generation is skipped if that generation is no longer current when its turn comes.
 */
#include "supervision/SerialExecutor.hpp"

#include <pthread.h>

#include <stdexcept>

namespace ostrel {

SerialExecutor::SerialExecutor(std::string label)
    : label_(std::move(label)), state_(std::make_shared<State>()) {
    // The thread holds the shared state, not this object, so it can finish its loop after the
    // executor is gone.
    thread_ = std::thread([state = state_] { run(state); });
    // Linux allows 15 characters plus the terminator and rejects longer names. The end of the
    // label is kept: "abcdefghij.supervisor" becomes "ghij.supervisor".
    constexpr std::size_t maxThreadName = 15;
    const std::string name =
        label_.size() > maxThreadName ? label_.substr(label_.size() - maxThreadName) : label_;
    pthread_setname_np(thread_.native_handle(), name.c_str());
}

// Tasks still queued are dropped without running; one already running finishes.
SerialExecutor::~SerialExecutor() {
    std::map<Key, Entry> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->finished = true;
        dropped.swap(state_->queue);
    }
    state_->wake.notify_one();
    // True when a task released the executor's last owner. A thread cannot join itself, so it is
    // detached and leaves run() by itself.
    if (isCurrent()) {
        thread_.detach();
    } else {
        thread_.join();
    }
    // The dropped work is released here, outside the lock: its captures may own other executors.
}

bool SerialExecutor::isCurrent() const noexcept {
    return std::this_thread::get_id() == thread_.get_id();
}

void SerialExecutor::post(Task task) {
    enqueue(Clock::now(), std::nullopt, std::move(task));
}

void SerialExecutor::postAfter(Seconds delay, Task task) {
    enqueue(Clock::now() + std::chrono::duration_cast<Clock::duration>(delay), std::nullopt, std::move(task));
}

void SerialExecutor::post(Generation generation, Task task) {
    enqueue(Clock::now(), generation, std::move(task));
}

void SerialExecutor::postAfter(Seconds delay, Generation generation, Task task) {
    enqueue(Clock::now() + std::chrono::duration_cast<Clock::duration>(delay), generation, std::move(task));
}

void SerialExecutor::enqueue(Clock::time_point due, std::optional<Generation> generation, Task task) {
    bool first;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->finished) {
            return;
        }
        // The sequence number keeps keys unique, so two tasks due at the same instant both fit in
        // the map and run in posting order.
        const Key key{due, state_->sequence++};
        state_->queue.emplace(key, Entry{generation, std::move(task)});
        first = state_->queue.begin()->first == key;
    }
    // Only a new earliest entry changes how long the thread has to sleep.
    if (first) {
        state_->wake.notify_one();
    }
}

// A task that waited for its own thread would wait forever, so this throws instead.
void SerialExecutor::checkNotCurrent() const {
    if (isCurrent()) {
        throw std::logic_error("SerialExecutor::sync called on its own thread (" + label_ + ")");
    }
}

void SerialExecutor::run(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    while (!state->finished) {
        if (state->queue.empty()) {
            state->wake.wait(lock);
            continue;
        }
        const auto due = state->queue.begin()->first.first;
        if (Clock::now() < due) {
            // May wake early, for a new first entry or for no reason, so the loop looks at the
            // queue again.
            state->wake.wait_until(lock, due);
            continue;
        }
        Entry entry = std::move(state->queue.begin()->second);
        state->queue.erase(state->queue.begin());
        // Tasks run unlocked, so they can post more work themselves.
        lock.unlock();
        if (!entry.generation || *entry.generation == state->generation) {
            entry.task();
        }
        entry.task = nullptr; // release the captures before taking the lock again
        lock.lock();
    }
}

} // namespace ostrel
