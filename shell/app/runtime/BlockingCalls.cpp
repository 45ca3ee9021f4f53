#include "app/runtime/BlockingCalls.hpp"

#include <pthread.h>

#include <thread>

namespace ostrel {

void ThreadPerCall::run(std::function<void()> call) {
    // Detached: a call cannot be cancelled (it gives up after its own time-out), and the app must be
    // able to quit while one is still waiting. Calls hold their owners weakly, so a late one does nothing.
    std::thread([call = std::move(call)] {
        pthread_setname_np(pthread_self(), "core-call");
        call();
    }).detach();
}

SerialCalls::~SerialCalls() {
    // Released by one of its own calls, it cannot wait for the calls behind that one.
    if (!executor_.isCurrent()) {
        executor_.sync([] {});
    }
}

} // namespace ostrel
