#pragma once

#include "app/runtime/Timer.hpp"

namespace ostrel {

// Timers on the GLib main loop of the default context, which times them on the monotonic clock.
class GLibTimer final : public Timer {
public:
    std::unique_ptr<Scheduled> after(std::chrono::seconds delay, std::function<void()> task) override;
    std::unique_ptr<Scheduled> repeat(Seconds interval, std::function<void()> tick) override;
};

} // namespace ostrel
