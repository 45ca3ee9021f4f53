#pragma once

#include "CoreOptions.hpp"

#include <map>
#include <stdexcept>
#include <string>

namespace ostrel::core {

// A boot line the core cannot start with; the text says why (never quoting the line, which holds keys).
class BootError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the shell hands over at start: the launch token and the providers' keys.
struct BootData {
    std::string token;
    std::map<std::string, std::string> secrets;

    // Parses the first line of standard input for `mode`; the legacy token comes from `legacyToken`
    // (OSTREL_CODE_LOCAL_TOKEN). Throws BootError.
    static BootData parse(BootMode mode, const std::string& line, const char* legacyToken);

    // Reads bytes from `descriptor` up to the first line feed; end of input before one is an error.
    static std::string readLine(int descriptor);
};

} // namespace ostrel::core
