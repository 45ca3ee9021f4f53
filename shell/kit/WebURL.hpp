#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// An absolute http or https address as the network library reads it. Addresses that come from outside
// (the update manifest, the environment) are checked with it before anything opens or fetches them.
struct WebURL {
    std::string scheme; // "http" or "https", lower-case
    std::string host;   // lower-case; IPv6 literals keep their brackets
    bool hasUserInfo = false;
    bool hasQuery = false;
    bool hasFragment = false;
    bool operator==(const WebURL&) const = default;

    // Nothing for relative addresses, other schemes, and text that does not parse. Never throws.
    static std::optional<WebURL> parse(std::string_view text);
};

} // namespace ostrel
