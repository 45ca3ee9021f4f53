#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace ostrel {

// Delayed work on the main thread, timed on a monotonic clock (a changed wall clock moves nothing).
class Timer {
public:
    // Dropping it cancels the work, if it has not run yet.
    class Scheduled {
    public:
        virtual ~Scheduled() = default;
    };

    virtual ~Timer() = default;
    [[nodiscard]] virtual std::unique_ptr<Scheduled> after(std::chrono::seconds delay,
                                                           std::function<void()> task) = 0;
};

} // namespace ostrel
