#pragma once

#include "app/runtime/Desktop.hpp"
#include "app/windows/PageNavigation.hpp"
#include "app/windows/WebSession.hpp"
#include "page/NavigationPolicy.hpp"
#include "page/PageMessage.hpp"

#include <functional>
#include <optional>

// What both windows decide on their page's requests under the policy of the core's origin: the
// navigations they load, the links a person's click hands to the desktop, and the posted messages
// that reach the app.
namespace ostrel::PageRequests {

enum class Outcome {
    load,
    // A person's click on a link that the policy sends outside: the desktop opened it.
    openedOnDesktop,
    // A script's attempt to send the page where the policy sends only a person's click.
    leavingWithoutClick,
    denied,
};

Outcome navigation(const NavigationPolicy& policy, const PageNavigation& navigation, Desktop& desktop);

// Whether the main frame may show what arrives for url: the policy allows it there.
bool mainFrameMayShow(const NavigationPolicy& policy, const URL& url);

enum class NewWindow {
    // A person's click on a link that the policy sends outside: the desktop opened it.
    openedOnDesktop,
    // A person's click on a link the main frame may show: for the window's own page, if it takes it.
    loadInPlace,
    refused,
};

// A request for a new window, none of which is ever made.
NewWindow newWindow(const NavigationPolicy& policy, const PageNavigation& navigation, Desktop& desktop);

// Hands a posted message to handler when WebSession::accept passes it.
void deliver(const WebSession::PostedMessage& message, const std::optional<NavigationPolicy>& policy,
             const std::function<void(const PageMessage&)>& handler);

} // namespace ostrel::PageRequests
