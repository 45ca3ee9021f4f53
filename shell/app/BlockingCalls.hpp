#pragma once

#include <functional>

namespace ostrel {

// Where calls that block (the core's HTTP API) run, so that the main thread never waits on the core.
class BlockingCalls {
public:
    virtual ~BlockingCalls() = default;
    // Runs call off the main thread. Calls may overlap: a call that hangs holds up no other.
    virtual void run(std::function<void()> call) = 0;
};

// Each call on a thread of its own, so that a core that hangs cannot make calls pile up behind it.
class ThreadPerCall final : public BlockingCalls {
public:
    void run(std::function<void()> call) override;
};

} // namespace ostrel
