#pragma once

#include "site/UpdateManifest.hpp"

#include <atomic>
#include <string>
#include <variant>

// Reads the update manifest from the maker's site. Blocks for up to 20 seconds: never on the main thread.
namespace ostrel::ManifestFetch {

// The site has no manifest (404): there is nothing to update to.
struct Missing {
    bool operator==(const Missing&) const = default;
};

struct Failure {
    enum class Kind {
        transport, // no connection, host not found, time-out, TLS failure and the like
        server,    // an answer that is not HTTP, a status other than 200 and 404, a manifest that does not
                   // decode
    };
    Kind kind = Kind::transport;
    // For the log: what went wrong, with the address's scheme, host and port at most.
    std::string detail;
    bool operator==(const Failure&) const = default;
};

using Outcome = std::variant<UpdateManifest, Missing, Failure>;

// abandon, if given, stops the request within about a second once it is set; the outcome is then a
// transport failure.
Outcome fetch(const std::string& url, const std::atomic<bool>* abandon = nullptr);

} // namespace ostrel::ManifestFetch
