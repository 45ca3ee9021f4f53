#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace ostrel {

// Delayed and repeating work on the main thread, timed on a monotonic clock (a changed wall clock moves
// nothing). Main thread only.
class Timer {
public:
    using Seconds = std::chrono::duration<double>;

    // Dropping it cancels the work, if it has not run yet, or stops a repeating timer for good.
    class Scheduled {
    public:
        virtual ~Scheduled() = default;
    };

    virtual ~Timer() = default;
    // Runs task once, delay from now.
    [[nodiscard]] virtual std::unique_ptr<Scheduled> after(std::chrono::seconds delay,
                                                           std::function<void()> task) = 0;
    // Calls tick every interval, the first time one interval from now. A tick may drop its own timer.
    [[nodiscard]] virtual std::unique_ptr<Scheduled> repeat(Seconds interval, std::function<void()> tick) = 0;
};

} // namespace ostrel
