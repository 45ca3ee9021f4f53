#pragma once

#include "client/CoreClient.hpp"
#include "launch/CoreMessage.hpp"

#include <optional>

namespace ostrel {

// What the delegate asks of the notifier, which tells the user about conversations that wait for them
// while the app is in the background. The app runs without one when the desktop offers no notifications.
class AttentionNotifier {
public:
    virtual ~AttentionNotifier() = default;

    // The client of the running core, or none while it does not run. Either way the conversations seen
    // at the last poll are forgotten.
    virtual void setClient(std::optional<CoreClient> client) = 0;
    // Polls the core's conversations while the app is in the background (cores that send no events).
    virtual void setPollingEnabled(bool enabled) = 0;
    // Whether the app is in front: one of its windows is shown and has the desktop's focus.
    virtual void setAppActive(bool active) = 0;
    // A core's notify message, posted only while the app is in the background.
    virtual void coreNotify(const CoreMessage::Notify& message) = 0;
};

} // namespace ostrel
