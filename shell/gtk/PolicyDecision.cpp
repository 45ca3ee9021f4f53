#include "PolicyDecision.hpp"

namespace ostrel::PolicyDecision {

std::optional<Request> read(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        if (webkit_response_policy_decision_is_mime_type_supported(
                WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return std::nullopt;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    Request request;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    request.navigation.url = uri ? URL::parse(uri) : std::nullopt;
    // WebKitGTK does not tell the UI process which frame a navigation targets, so every one is judged
    // as the main frame's, the stricter reading.
    request.navigation.isMainFrame = true;
    // A script's click() on a link is reported as a link click too; only a person's leaves the app.
    request.navigation.isLinkClick =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action);
    request.newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    return request;
}

} // namespace ostrel::PolicyDecision
