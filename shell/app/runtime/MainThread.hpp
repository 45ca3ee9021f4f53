#pragma once

#include <functional>

namespace ostrel {

// The one way to the main thread, which owns every window and the delegate's state.
class MainThread {
public:
    virtual ~MainThread() = default;
    // Runs task on the main thread after every task posted before it. Safe from any thread; a task
    // still waiting when the app ends is dropped.
    virtual void post(std::function<void()> task) = 0;
};

} // namespace ostrel
