/*
 * Turns the policy's verdict on an address into an outcome for the window that asked, opening the
 * address on the desktop when a link click leads outside. No state is kept between calls: the
 * caller passes its policy in and acts on the returned value. Posted messages reach the handler
 * only through WebSession::accept.
 */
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

bool mainFrameMayShow(const NavigationPolicy& policy, const URL& url) {
    return policy.decide(url, true) == NavigationDecision::allow;
}

NewWindow newWindow(const NavigationPolicy& policy, const PageNavigation& navigation, Desktop& desktop) {
    // Checked before the policy is asked, so a script's request is refused wherever it leads, and
    // the dereference below has an address.
    if (!navigation.isLinkClick || !navigation.url) {
        return NewWindow::refused;
    }
    // Judged as a main-frame address whatever navigation.isMainFrame says, because loadInPlace
    // would put it in the window's own page.
    switch (policy.decide(navigation.url, true)) {
    case NavigationDecision::openExternally:
        desktop.open(*navigation.url);
        return NewWindow::openedOnDesktop;
    case NavigationDecision::allow:
        return NewWindow::loadInPlace;
    case NavigationDecision::deny:
        break;
    }
    return NewWindow::refused;
}

void deliver(const WebSession::PostedMessage& message, const std::optional<NavigationPolicy>& policy,
             const std::function<void(const PageMessage&)>& handler) {
    if (auto accepted = WebSession::accept(message, policy)) {
        handler(*accepted);
    }
}

} // namespace ostrel::PageRequests
