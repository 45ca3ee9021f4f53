#pragma once

#include "base/Environment.hpp"

// Workarounds for faults of the platform below the app, in one place. Each says when it applies and
// when it can go.
namespace ostrel::PlatformWorkarounds {

// What the workarounds depend on besides the environment.
struct Machine {
    // NVIDIA's own kernel driver is loaded (/proc/driver/nvidia/version exists).
    bool nvidiaDriver = false;

    static Machine current();
};

// The renderer variables to set for WebKit on this machine: none that the user has set already, to
// any value.
Environment rendererVariables(const Environment& environment, const Machine& machine);

// Sets those variables in this process (its web processes inherit them) and logs each. Call first in
// main, before GTK or WebKit start.
void apply(const Environment& environment);

} // namespace ostrel::PlatformWorkarounds
