#pragma once

#include "base/URL.hpp"
#include "page/NavigationDecision.hpp"

#include <optional>

namespace ostrel {

// Keeps the web views on the running core's own pages. Decides from the address alone.
struct NavigationPolicy {
    int port = 0; // the core's loopback port

    // http://127.0.0.1 on exactly this port, written explicitly, without user name or password.
    bool isLocalOrigin(const URL& url) const;

    NavigationDecision decide(const std::optional<URL>& url, bool isMainFrame) const;

    bool operator==(const NavigationPolicy&) const = default;
};

} // namespace ostrel
