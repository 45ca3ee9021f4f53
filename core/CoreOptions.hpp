#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel::core {

// How the shell hands the core its token and the providers' keys.
enum class BootMode {
    shell,  // "--boot-stdin": one JSON line with "secrets" and "token"
    legacy, // "--secrets-stdin": a JSON line of keys; the token in OSTREL_CODE_LOCAL_TOKEN
};

// A command line the core does not accept; the text names what is wrong.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CoreOptions {
    int port = 0; // 0: any free port
    std::optional<BootMode> boot;
    bool help = false;
    bool version = false;

    // Throws UsageError. `acceptsBootStdin` false makes "--boot-stdin" unknown, as in cores that
    // predate it.
    static CoreOptions parse(const std::vector<std::string>& arguments, bool acceptsBootStdin = true);

    static const char* usage();
};

} // namespace ostrel::core
