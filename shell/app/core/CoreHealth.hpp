#pragma once

#include "app/runtime/BlockingCalls.hpp"
#include "app/runtime/MainThread.hpp"
#include "client/CoreClient.hpp"

#include <cstdint>
#include <memory>

namespace ostrel {

// The running core's health, asked off the main thread once it runs and logged on the main thread: its
// version, or why the check failed. Main thread only.
class CoreHealth : public std::enable_shared_from_this<CoreHealth> {
public:
    static std::shared_ptr<CoreHealth> make(std::shared_ptr<MainThread> mainThread,
                                            std::shared_ptr<BlockingCalls> blockingCalls);

    CoreHealth(const CoreHealth&) = delete;
    CoreHealth& operator=(const CoreHealth&) = delete;

    void check(const CoreClient& client);
    // The core has gone: the answer of a check under way says nothing about the next one and is dropped.
    void forget();

private:
    CoreHealth(std::shared_ptr<MainThread> mainThread, std::shared_ptr<BlockingCalls> blockingCalls);

    std::shared_ptr<MainThread> mainThread_;
    std::shared_ptr<BlockingCalls> blockingCalls_;
    // Counts the cores checked and forgotten, so that a late answer is recognised.
    std::uint64_t generation_ = 0;
};

} // namespace ostrel
