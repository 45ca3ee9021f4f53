/*
 * Turns a comma-separated text, or the environment variable that holds it, into a record of the
 * faults asked for; it carries none of them out. Each non-empty item is split at its first colon
 * into a name and an optional number, and the name picks the field to set. Items are taken from
 * left to right, so a later number for the same name replaces an earlier one.
 */
#include "Faults.hpp"

#include <charconv>
#include <cstdlib>
#include <sstream>

namespace ostrel::core {

namespace {

long parseNumber(const std::string& name, const std::string& text) {
    long value = -1;
    const auto* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, value);
    // Digits must fill the text: nothing after the colon, a tail as in "5s" and a negative number
    // are all refused.
    if (text.empty() || error != std::errc{} || next != end || value < 0) {
        throw std::invalid_argument("fault " + name + " needs a number, not \"" + text + "\"");
    }
    return value;
}

} // namespace

Faults Faults::parse(const std::string& text) {
    Faults faults;
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        if (item.empty()) {
            continue;
        }
        const auto colon = item.find(':');
        const std::string name = item.substr(0, colon);
        // "ready_delay:250" gives the argument "250"; without a colon the name is the whole item
        // and the argument stays unset.
        const std::optional<std::string> argument =
            colon == std::string::npos ? std::nullopt : std::optional(item.substr(colon + 1));
        // The fallback applies only when there is no colon: "exit_before_ready" gives 3,
        // "exit_before_ready:7" gives 7.
        auto number = [&](long fallback) { return argument ? parseNumber(name, *argument) : fallback; };
        auto required = [&] {
            if (!argument) {
                throw std::invalid_argument("fault " + name + " needs \":\" and a number");
            }
            return static_cast<int>(parseNumber(name, *argument));
        };
        if (name == "never_ready") {
            faults.neverReady = true;
        } else if (name == "exit_before_ready") {
            faults.exitBeforeReady = static_cast<int>(number(3));
        } else if (name == "crash_after") {
            faults.crashAfterMilliseconds = required();
        } else if (name == "ignore_eof") {
            faults.ignoreEndOfInput = true;
        } else if (name == "refuse_boot_stdin") {
            faults.refuseBootStdin = true;
        } else if (name == "log_token") {
            faults.logToken = true;
        } else if (name == "wrong_port") {
            faults.reportWrongPort = true;
        } else if (name == "flood_log") {
            faults.floodLogLines = number(100000);
        } else if (name == "ready_delay") {
            faults.readyDelayMilliseconds = required();
        } else {
            throw std::invalid_argument("unknown fault: " + name);
        }
    }
    return faults;
}

Faults Faults::fromEnvironment() {
    const char* text = std::getenv("OSTREL_CODE_CORE_FAULT");
    // getenv returns null for an unset variable, which must not be turned into a std::string.
    return text ? parse(text) : Faults{};
}

} // namespace ostrel::core
