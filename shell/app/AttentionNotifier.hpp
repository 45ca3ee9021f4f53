#pragma once

#include "client/CoreClient.hpp"

#include <optional>
#include <string>

namespace ostrel {

// What the delegate asks of the notifier, which tells the user about conversations that wait for them
// while the app is in the background. The app runs without one when the desktop offers no notifications.
class AttentionNotifier {
public:
    struct Notification {
        std::string title;
        std::string body;
        std::optional<std::string> conversationID;
        std::string kind; // "approval", "finished" or "failed"
        bool operator==(const Notification&) const = default;
    };

    virtual ~AttentionNotifier() = default;

    // The client of the running core, or none while it does not run.
    virtual void setClient(std::optional<CoreClient> client) = 0;
    // Forgets the conversations seen at the last poll.
    virtual void clearSnapshot() = 0;
    // Polls the core's conversations while the app is in the background (cores that send no events).
    virtual void setPolling(bool on) = 0;
    virtual bool appActive() const = 0;
    virtual void setAppActive(bool active) = 0;
    virtual void post(const Notification& notification) = 0;
};

} // namespace ostrel
