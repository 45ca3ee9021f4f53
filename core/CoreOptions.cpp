/*
 * Turns the command line into options in one pass from left to right, throwing UsageError at the
 * first argument it cannot accept. Whether a boot mode was chosen is checked after the loop, since
 * flags may stand in any order. Options without a boot mode come back only when help or version
 * was asked for, so a caller must look at those before reading the mode.
 */
#include "CoreOptions.hpp"

#include <charconv>

namespace ostrel::core {

namespace {

int parsePort(const std::string& text) {
    int port = -1;
    const auto* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, port);
    // The whole text must be a number from 0 to 65535: "80x" leaves a tail, "70000" is out of
    // range, and both throw.
    if (text.empty() || error != std::errc{} || next != end || port < 0 || port > 65535) {
        throw UsageError("invalid port: " + text);
    }
    return port;
}

} // namespace

CoreOptions CoreOptions::parse(const std::vector<std::string>& arguments, bool acceptsBootStdin) {
    CoreOptions options;
    auto setBoot = [&](BootMode mode) {
        // Repeating the same flag is accepted; only a different mode chosen earlier is a conflict.
        if (options.boot && *options.boot != mode) {
            throw UsageError("--boot-stdin and --secrets-stdin exclude each other");
        }
        options.boot = mode;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--port") {
            if (i + 1 == arguments.size()) {
                throw UsageError("--port needs a port number");
            }
            // Stepping i consumes the value, so the loop does not take it for an argument of its
            // own.
            options.port = parsePort(arguments[++i]);
        } else if (argument.starts_with("--port=")) {
            // The prefix has seven characters, so "--port=8080" leaves "8080".
            options.port = parsePort(argument.substr(7));
        } else if (argument == "--boot-stdin" && acceptsBootStdin) {
            setBoot(BootMode::shell);
        } else if (argument == "--secrets-stdin") {
            setBoot(BootMode::legacy);
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else {
            throw UsageError("unknown argument: " + argument);
        }
    }
    if (!options.boot && !options.help && !options.version) {
        throw UsageError("missing --boot-stdin or --secrets-stdin");
    }
    return options;
}

const char* CoreOptions::usage() {
    return "usage: ostrel-code-core [--port N] (--boot-stdin | --secrets-stdin)\n"
           "  --boot-stdin     read {\"secrets\": {...}, \"token\": \"...\"} as one line on standard input;\n"
           "                   the core exits when standard input reaches end of file\n"
           "  --secrets-stdin  read the providers' keys as one JSON line on standard input; the token\n"
           "                   comes from OSTREL_CODE_LOCAL_TOKEN\n"
           "  --port N         listen on 127.0.0.1:N (another free port when N is taken; 0 for any)\n";
}

} // namespace ostrel::core
