#pragma once

#include "MainTimer.hpp"

namespace ostrel {

// Repeating timers on the default GLib main context.
class GLibMainTimer final : public MainTimer {
public:
    std::unique_ptr<Handle> repeat(Seconds interval, std::function<void()> tick) override;
};

} // namespace ostrel
