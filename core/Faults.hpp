#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace ostrel::core {

// Misbehaviour on demand, so that the shell's tests can meet a core that fails in each way a real one
// might. Read from OSTREL_CODE_CORE_FAULT: a comma-separated list of names, some with ":" and a number
// (see core/README.md).
struct Faults {
    bool neverReady = false;
    std::optional<int> exitBeforeReady; // exit code
    std::optional<int> crashAfterMilliseconds;
    bool ignoreEndOfInput = false;
    bool refuseBootStdin = false;
    bool logToken = false;
    bool reportWrongPort = false;
    std::optional<long> floodLogLines;
    std::optional<int> readyDelayMilliseconds;

    bool operator==(const Faults&) const = default;

    // Throws std::invalid_argument naming an unknown fault or a bad number.
    static Faults parse(const std::string& text);
    static Faults fromEnvironment();
};

} // namespace ostrel::core
