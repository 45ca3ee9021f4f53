#pragma once

#include "launch/CoreLaunchSpec.hpp"

#include <string>
#include <variant>
#include <vector>

namespace ostrel {

// What the supervisor reports after every change of the core's life.
struct CoreState {
    // A launch is under way; attempts count from 1.
    struct Starting {
        int attempt = 1;
        bool operator==(const Starting&) const = default;
    };
    // The core reported ready; clients reach it on 127.0.0.1:port with the token.
    struct Running {
        int port = 0;
        std::string token;
        BootProtocol boot = BootProtocol::shell;
        bool operator==(const Running&) const = default;
    };
    // The last attempt failed; attempt number `attempt` follows after `seconds`.
    struct WaitingToRestart {
        double seconds = 0;
        int attempt = 1;
        bool operator==(const WaitingToRestart&) const = default;
    };
    // The supervisor gave up; the message is user-visible, the log holds the last lines at that moment.
    struct Failed {
        std::string message;
        std::vector<std::string> log;
        bool operator==(const Failed&) const = default;
    };
    // No core runs and none will start until asked; also the state of a new supervisor.
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };

    std::variant<Starting, Running, WaitingToRestart, Failed, Stopped> value = Stopped{};
    bool operator==(const CoreState&) const = default;

    // For logs; never contains the token, and leaves out the failure log.
    std::string description() const;
};

} // namespace ostrel
