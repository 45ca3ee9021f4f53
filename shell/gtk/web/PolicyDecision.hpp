#pragma once

#include "app/windows/PageNavigation.hpp"

#include <webkit/webkit.h>

#include <functional>
#include <optional>

// WebKit's policy decisions as the window controllers judge them.
namespace ostrel::PolicyDecision {

struct Request {
    PageNavigation navigation;
    bool newWindow = false;
};

// The navigation or new-window request of a navigation or new-window decision.
std::optional<Request> read(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

// Whether a response may be shown: only what WebKit can show, and in the main frame only what the
// window's policy lets the main frame show.
bool mayShowResponse(WebKitResponsePolicyDecision* decision,
                     const std::function<bool(const URL&)>& mainFrameMayShow);

// Makes the decision with the controller's shouldLoad, newWindowRequested and mainFrameMayShow.
template <class Controller>
void decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, Controller& controller) {
    // A policy that does nothing means "use" to WebKit: every decision is made explicitly.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        const bool show =
            mayShowResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision),
                            [&controller](const URL& url) { return controller.mainFrameMayShow(url); });
        show ? webkit_policy_decision_use(decision) : webkit_policy_decision_ignore(decision);
        return;
    }
    const auto request = read(decision, type);
    if (request->newWindow) {
        webkit_policy_decision_ignore(decision);
        controller.newWindowRequested(request->navigation);
    } else if (controller.shouldLoad(request->navigation)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
}

} // namespace ostrel::PolicyDecision
