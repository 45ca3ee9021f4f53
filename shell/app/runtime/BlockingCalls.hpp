#pragma once

#include "supervision/SerialExecutor.hpp"

#include <functional>
#include <string>

namespace ostrel {

// Where calls that block (the core's HTTP API, the keyring) run, so that the main thread never waits.
class BlockingCalls {
public:
    virtual ~BlockingCalls() = default;
    // Runs call off the main thread. Whether calls may overlap is the implementation's to say.
    virtual void run(std::function<void()> call) = 0;
};

// Each call on a thread of its own, so that a core that hangs cannot make calls pile up behind it.
class ThreadPerCall final : public BlockingCalls {
public:
    void run(std::function<void()> call) override;
};

// One call after another on one thread, in the order they came: for calls whose order matters (a key
// saved, then removed).
class SerialCalls final : public BlockingCalls {
public:
    explicit SerialCalls(std::string label) : executor_(std::move(label)) {}
    // Waits for the calls still waiting: a key saved just before the app quits must reach the keyring.
    ~SerialCalls() override;

    SerialCalls(const SerialCalls&) = delete;
    SerialCalls& operator=(const SerialCalls&) = delete;

    void run(std::function<void()> call) override { executor_.post(std::move(call)); }

private:
    SerialExecutor executor_;
};

} // namespace ostrel
