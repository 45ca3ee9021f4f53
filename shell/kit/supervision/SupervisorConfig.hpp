#pragma once

#include "base/Environment.hpp"
#include "launch/CoreLaunchSpec.hpp"
#include "launch/CoreLocator.hpp"

#include <chrono>
#include <functional>
#include <optional>

namespace ostrel {

// Everything the supervisor needs to know before it starts the core. All fields may be changed after
// construction; the supervisor keeps its own copy.
struct SupervisorConfig {
    using Seconds = std::chrono::duration<double>;

    SupervisorConfig(CoreSource source, Environment baseEnvironment, std::function<ProviderKeys()> secrets);

    CoreSource source;
    Environment baseEnvironment;
    // Called anew for every launch attempt, on the supervisor's thread.
    std::function<ProviderKeys()> secrets;
    // A forced boot protocol; absent means begin with shell and fall back to legacy on refusal.
    std::optional<BootProtocol> boot;
    Seconds readyTimeout{30};
    Seconds stopTimeout{10.5};
    int maxFailures = 4;
    // A core that was ready and ran at least this long before it exited resets the failure count.
    Seconds healthyAfter{30};
    // Delay before the next attempt after the n-th failure in a row. Called on the supervisor's thread.
    std::function<Seconds(int failures)> backoff = defaultBackoff;
    int logCapacity = 200;
    // Whether every core gets a watchdog that ends its process group if the shell dies.
    bool lifeline = true;

    // 0.5, 1, 2, 4, then 8 seconds for every later failure.
    static Seconds defaultBackoff(int failures);
};

} // namespace ostrel
