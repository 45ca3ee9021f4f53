#pragma once

#include "app/runtime/MainThread.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace ostrel {

// The main thread as the GLib main context of the process runs it: tasks run from one source on the
// default context, strictly in the order they were posted, from whichever thread.
class MainThreadQueue final : public MainThread, public std::enable_shared_from_this<MainThreadQueue> {
public:
    void post(std::function<void()> task) override;

private:
    // Runs the tasks that were waiting when it began; true if more have come since.
    bool runWaiting();

    std::mutex mutex_; // guards tasks_ and scheduled_
    std::deque<std::function<void()>> tasks_;
    bool scheduled_ = false;
};

} // namespace ostrel
