#pragma once

#include "supervision/CoreSupervisor.hpp"
#include "supervision/SupervisorConfig.hpp"

#include <memory>
#include <string>
#include <vector>

namespace ostrel {

// The delegate's hold on the core's supervisor: the calls it makes, so that tests can stand in for it.
class SupervisorControl {
public:
    virtual ~SupervisorControl() = default;
    // Before start only: it waits for the supervisor's thread.
    virtual void setHandlers(CoreSupervisor::StateHandler state, CoreSupervisor::LogHandler log,
                             CoreSupervisor::MessageHandler message) = 0;
    virtual void start() = 0;
    // Blocks until the core has stopped (up to the stop time-out plus 3 seconds).
    virtual void stop() = 0;
    // The core's last log lines. Waits for the supervisor's thread, which a stop keeps busy for up to
    // seconds: never on the main thread.
    virtual std::vector<std::string> recentLog() = 0;
};

// A real supervisor for the configuration.
std::shared_ptr<SupervisorControl> superviseCore(SupervisorConfig config);

} // namespace ostrel
