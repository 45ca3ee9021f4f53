#pragma once

#include "PageNavigation.hpp"

#include <webkit/webkit.h>

#include <optional>

// WebKit's policy decisions as the window controllers judge them.
namespace ostrel::PolicyDecision {

struct Request {
    PageNavigation navigation;
    bool newWindow = false;
};

// The navigation or new-window request of a decision. A response is decided here, and nothing returned:
// what the page cannot show would become a download, and the app downloads nothing.
std::optional<Request> read(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

// Makes the decision with the controller's shouldLoad and newWindowRequested.
template <class Controller>
void decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, Controller& controller) {
    const auto request = read(decision, type);
    if (!request) {
        return;
    }
    if (request->newWindow) {
        // A policy that does nothing means "use" to WebKit: every decision is made explicitly.
        webkit_policy_decision_ignore(decision);
        controller.newWindowRequested(request->navigation);
    } else if (controller.shouldLoad(request->navigation)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
}

} // namespace ostrel::PolicyDecision
