#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace ostrel::testing {

// Stands in for the main thread: work posted from any thread waits here until the test runs it.
class MainQueue {
public:
    void post(std::function<void()> task) {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        wake_.notify_all();
    }

    // Runs posted work on the calling thread until done() holds, looking again at least every 50 ms for
    // conditions that no posted work announces; false if it still does not hold after the time-out, a
    // bound against hanging, not a measure.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::seconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::unique_lock lock(mutex_);
            if (!wake_.wait_for(lock, std::chrono::milliseconds(50), [&] { return !tasks_.empty(); })) {
                continue;
            }
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
        }
        return true;
    }

    // How many tasks wait.
    std::size_t pending() {
        const std::lock_guard lock(mutex_);
        return tasks_.size();
    }

    // Runs what is queued now, and what that posts, until the queue is empty.
    void drain() {
        for (;;) {
            std::unique_lock lock(mutex_);
            if (tasks_.empty()) {
                return;
            }
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
};

} // namespace ostrel::testing
