#pragma once

#include "app/runtime/BlockingCalls.hpp"
#include "app/runtime/MainThread.hpp"
#include "site/SitePost.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

// The way to the maker's site services: each request runs off the main thread, and its answer comes
// back on the main thread, so that the window never waits on the network.
class SiteClient {
public:
    // Sends and waits; throws when no HTTP answer came back (SitePost::send).
    using Send = std::function<SitePost::Answer(const SitePost::Request&)>;
    // The answer, or nothing when none came back (already logged).
    using Done = std::function<void(std::optional<SitePost::Answer>)>;

    SiteClient(std::shared_ptr<BlockingCalls> calls, std::shared_ptr<MainThread> mainThread,
               Send send = SitePost::send);

    void post(SitePost::Request request, Done done);

private:
    std::shared_ptr<BlockingCalls> calls_;
    std::shared_ptr<MainThread> mainThread_;
    Send send_;
};

} // namespace ostrel
