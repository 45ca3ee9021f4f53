// A stand-in for the shell in the lifeline test: runs a supervisor for the core given as its argument,
// prints the core's process id once the core is running, and waits to be killed.
#include "supervision/CoreSupervisor.hpp"

#include <unistd.h>

#include <cstdio>
#include <future>
#include <mutex>

int main(int argc, char** argv) {
    using namespace ostrel;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <core>\n", argv[0]);
        return 2;
    }
    SupervisorConfig config(CoreSource{CoreSource::Binary{argv[1], "/nonexistent"}},
                            {{"PATH", "/usr/bin:/bin"}}, [] { return ProviderKeys{}; });
    auto supervisor = CoreSupervisor::make(config);
    std::promise<void> running;
    std::once_flag once;
    supervisor->setHandlers(
        [&](const CoreState& state) {
            if (std::holds_alternative<CoreState::Running>(state.value)) {
                std::call_once(once, [&] { running.set_value(); });
            }
        },
        nullptr, nullptr);
    supervisor->start();
    running.get_future().wait();
    std::printf("%d\n", static_cast<int>(*supervisor->pid()));
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}
