/*
 * Sorts a requested address by the first rule that matches: the local origin loads, two
 * blank-document addresses load in subframes, web and mail addresses go outside, and whatever is
 * left is denied.
 */
#include "page/NavigationPolicy.hpp"

#include "base/UnicodeText.hpp"

#include <string>

namespace ostrel {

namespace {

bool hasCredentials(const URL& url) {
    return url.user().has_value() || url.password().has_value();
}

} // namespace

bool NavigationPolicy::isLocalOrigin(const URL& url) const {
    return url.scheme() == "http" && url.host() == "127.0.0.1" && url.port() == port && !hasCredentials(url);
}

NavigationDecision NavigationPolicy::decide(const std::optional<URL>& url, bool isMainFrame) const {
    if (!url || url->scheme().empty()) {
        return NavigationDecision::deny;
    }
    if (isLocalOrigin(*url)) {
        return NavigationDecision::allow;
    }
    const std::string& scheme = url->scheme();
    // In the main frame these addresses fall through to the final deny. The whole text must match,
    // so "about:blank#x" is denied too.
    if (!isMainFrame && scheme == "about") {
        const std::string address = UnicodeText::asciiLowercased(url->text());
        if (address == "about:blank" || address == "about:srcdoc") {
            return NavigationDecision::allow;
        }
    }
    // A local address with a user name fails isLocalOrigin and lands here, where its credentials
    // get it denied.
    if (scheme == "http" || scheme == "https") {
        return !hasCredentials(*url) && !url->host().empty() ? NavigationDecision::openExternally
                                                             : NavigationDecision::deny;
    }
    if (scheme == "mailto") {
        return NavigationDecision::openExternally;
    }
    return NavigationDecision::deny;
}

} // namespace ostrel
