#include "app/windows/PageRequests.hpp"

namespace ostrel::PageRequests {

Outcome navigation(const NavigationPolicy& policy, const PageNavigation& navigation, Desktop& desktop) {
    switch (policy.decide(navigation.url, navigation.isMainFrame)) {
    case NavigationDecision::allow:
        return Outcome::load;
    case NavigationDecision::openExternally:
        // Only a person's click leaves the app; a script that sends the page elsewhere is refused.
        if (navigation.isLinkClick) {
            desktop.open(*navigation.url);
            return Outcome::openedOnDesktop;
        }
        return Outcome::leavingWithoutClick;
    case NavigationDecision::deny:
        break;
    }
    return Outcome::denied;
}

bool newWindowOpenedOnDesktop(const NavigationPolicy& policy, const PageNavigation& navigation,
                              Desktop& desktop) {
    if (!navigation.isLinkClick || !navigation.url ||
        policy.decide(navigation.url, true) != NavigationDecision::openExternally) {
        return false;
    }
    desktop.open(*navigation.url);
    return true;
}

void deliver(const WebSession::PostedMessage& message, const std::optional<NavigationPolicy>& policy,
             const std::function<void(const PageMessage&)>& handler) {
    if (auto accepted = WebSession::accept(message, policy)) {
        handler(*accepted);
    }
}

} // namespace ostrel::PageRequests
