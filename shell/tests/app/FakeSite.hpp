#pragma once

#include "AppFakes.hpp"
#include "app/distribution/SiteClient.hpp"

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace ostrel::testing {

// The maker's site as the app's logic meets it: each request is recorded and answered as the test says,
// once the test delivers it (the blocking call, then the answer on the main thread).
class FakeSite {
public:
    // The answer to the requests delivered next; nothing stands for no answer at all.
    std::optional<SitePost::Answer> reply = SitePost::Answer{201, ""};
    std::vector<SitePost::Request> requests;

    std::shared_ptr<QueuedCalls> calls = std::make_shared<QueuedCalls>();
    std::shared_ptr<QueuedMainThread> mainThread = std::make_shared<QueuedMainThread>();
    SiteClient client{calls, mainThread, [this](const SitePost::Request& request) {
                          requests.push_back(request);
                          if (!reply) {
                              throw std::runtime_error("Couldn't connect to server");
                          }
                          return *reply;
                      }};

    // Sends what waits and hands the answers back.
    void deliver() {
        calls->runAll();
        mainThread->drain();
    }
};

} // namespace ostrel::testing
