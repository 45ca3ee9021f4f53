#include "gtk/web/PolicyDecision.hpp"

#include "base/UnicodeText.hpp"

#include <string>

namespace ostrel::PolicyDecision {

namespace {

// The documents a frame gets from its parent rather than from an address.
bool isSubframeDocument(const std::optional<URL>& url) {
    if (!url || url->scheme() != "about") {
        return false;
    }
    const std::string address = UnicodeText::asciiLowercased(url->text());
    return address == "about:blank" || address == "about:srcdoc";
}

} // namespace

std::optional<Request> read(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    Request request;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    request.navigation.url = uri ? URL::parse(uri) : std::nullopt;
    // WebKitGTK does not tell the UI process which frame a navigation targets. The frame changes the
    // decision only for about:blank and about:srcdoc, which the policy allows in subframes alone: those
    // are taken as a subframe's, every other navigation as the main frame's (the stricter reading). A
    // main frame that would show one is stopped where WebKit does say whose it is: at its response, or,
    // for documents without one, as it commits (MainWindowController::mainFrameCommitted).
    request.navigation.isMainFrame = !isSubframeDocument(request.navigation.url);
    // A script's click() on a link is reported as a link click too; only a person's leaves the app.
    request.navigation.isLinkClick =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action);
    request.newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    return request;
}

bool mayShowResponse(WebKitResponsePolicyDecision* decision,
                     const std::function<bool(const URL&)>& mainFrameMayShow) {
    // What the page cannot show would become a download, and the app downloads nothing.
    if (!webkit_response_policy_decision_is_mime_type_supported(decision)) {
        return false;
    }
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
        return true;
    }
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
    const auto url = uri ? URL::parse(uri) : std::nullopt;
    return url && mainFrameMayShow(*url);
}

} // namespace ostrel::PolicyDecision
