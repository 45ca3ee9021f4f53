#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace ostrel {

// Repeating timers that fire on the main thread. Main thread only.
class MainTimer {
public:
    using Seconds = std::chrono::duration<double>;

    // A running timer; destroying it stops the timer for good.
    class Handle {
    public:
        virtual ~Handle() = default;
    };

    virtual ~MainTimer() = default;
    // Calls tick every interval, the first time one interval from now.
    virtual std::unique_ptr<Handle> repeat(Seconds interval, std::function<void()> tick) = 0;
};

} // namespace ostrel
