#pragma once

#include <optional>
#include <string>

namespace ostrel {

// One desktop notification of the app, delivered at once with the desktop's default sound.
struct NotificationRequest {
    // Unique per notification: the conversation ID or "app", "-", the kind, "-", the time.
    std::string identifier;
    std::string title;
    std::string body;
    // The conversation a click opens; notifications of one conversation form one group.
    std::optional<std::string> conversationID;

    bool operator==(const NotificationRequest&) const = default;
};

// Where the app's notifications go. Main thread only.
class NotificationCenter {
public:
    virtual ~NotificationCenter() = default;
    // Shows the notification when the desktop has a notification service (that is the user's consent
    // here); otherwise nothing happens. Never blocks, never reports a failure.
    virtual void add(const NotificationRequest& request) = 0;
};

} // namespace ostrel
