#pragma once

#include "Timer.hpp"

namespace ostrel {

// Delayed work on the GLib main context, timed on its monotonic clock.
class GLibTimer final : public Timer {
public:
    std::unique_ptr<Scheduled> after(std::chrono::seconds delay, std::function<void()> task) override;
};

} // namespace ostrel
