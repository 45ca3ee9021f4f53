#pragma once

#include <functional>

namespace ostrel {

// Somewhere to run work later, in the order it was posted: the main thread, or a worker thread.
// post() may be called from any thread.
class TaskQueue {
public:
    virtual ~TaskQueue() = default;
    virtual void post(std::function<void()> task) = 0;
};

} // namespace ostrel
