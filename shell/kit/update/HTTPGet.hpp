#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One GET from the maker's site, as the update checks and the updater make it: the User-Agent
// "Ostrel Code" as the one extra header, up to five redirects, and those only to https addresses.
namespace ostrel::HTTPGet {

struct Limits {
    // The whole transfer; zero for no limit (a large download on a slow line).
    std::chrono::seconds total{0};
    // The transfer fails once no data has moved for this long, also while connecting.
    std::chrono::seconds stall{20};
};

// Takes the body of a 200 answer. Anything it throws stops the transfer and leaves get().
class Receiver {
public:
    virtual ~Receiver() = default;
    // Once, before the first byte of the body (or at the end of an empty one): the length the server
    // named, if any.
    virtual void begin(std::optional<std::uint64_t> length) = 0;
    virtual void receive(std::string_view bytes) = 0;
    // Called about once a second while the transfer runs: throw to cancel it.
    virtual void poll() {}
};

// The final HTTP status, or 0 when the answer is not HTTP. Only a 200 answer's body reaches the
// receiver; any other answer ends the transfer as soon as its status is known. Throws what the receiver
// throws, and CurlFailure when the transfer fails (no connection, time-out, a body cut short).
long get(const std::string& url, const Limits& limits, Receiver& receiver);

} // namespace ostrel::HTTPGet
