#pragma once

#include "TaskQueue.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace ostrel::testing {

// A queue whose tasks run only when the test says so. post() may come from any thread.
class FakeTaskQueue final : public TaskQueue {
public:
    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }

    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }

    // Runs the tasks in order, including those they post, until none is left.
    void runAll() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) {
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

} // namespace ostrel::testing
