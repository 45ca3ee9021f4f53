#include "supervision/CoreState.hpp"

#include <array>
#include <charconv>

namespace ostrel {

namespace {

// The shortest text that reads back as the same value, with at least one digit after the point.
std::string secondsText(double seconds) {
    std::array<char, 64> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed);
    std::string text(buffer.data(), result.ptr);
    if (text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang before 17).
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

} // namespace

std::string CoreState::description() const {
    return std::visit(
        Overloaded{
            [](const Starting& s) { return "starting (attempt " + std::to_string(s.attempt) + ")"; },
            [](const Running& s) {
                return "running on 127.0.0.1:" + std::to_string(s.port) + " (" +
                       (s.boot == BootProtocol::shell ? "shell protocol" : "legacy boot") + ")";
            },
            [](const WaitingToRestart& s) {
                return "restarting in " + secondsText(s.seconds) + "s (attempt " + std::to_string(s.attempt) +
                       ")";
            },
            [](const Failed& s) { return "failed: " + s.message; },
            [](const Stopped&) { return std::string("stopped"); },
        },
        value);
}

} // namespace ostrel
