#pragma once

#include "app/attention/NotificationCenter.hpp"
#include "gtk/platform/GObjectPtr.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace ostrel {

// The app's notifications through the desktop's notification service (org.freedesktop.Notifications on
// the session bus). A desktop without that service gets none, and nobody is asked.
//
// A click on a notification of a conversation activates the application action "open-conversation" with
// the conversation's ID as target, whose handler this object installs on the application; a click on
// any other notification activates the application. The protocol has no groups: a conversation's newer
// notification replaces its older one instead, so the desktop shows one per conversation, the latest.
// The request's identifier travels as the hint "x-ostrel-code-identifier".
//
// Main thread only; the application must be registered on the session bus.
class DesktopNotifications final : public NotificationCenter {
public:
    static constexpr const char* openConversationAction = "open-conversation";

    // useActivationToken learns the token the service hands over with a click, before the click is
    // carried out, so that the window it brings forward may come to the front.
    DesktopNotifications(GApplication* application, std::function<void(const std::string&)> openConversation,
                         std::function<void(const std::string& token)> useActivationToken);
    ~DesktopNotifications() override;

    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    void add(const NotificationRequest& request) override;

private:
    struct Delivery;

    static void capabilitiesArrived(GObject* source, GAsyncResult* result, gpointer data);
    static void notifyAnswered(GObject* source, GAsyncResult* result, gpointer data);
    void send(const NotificationRequest& request, bool bodyIsMarkup);
    void shown(std::uint32_t id, const std::optional<std::string>& conversationID);
    void actionInvoked(std::uint32_t id);
    void activationTokenArrived(std::uint32_t id, const char* token);
    void closed(std::uint32_t id);

    GApplication* application_;
    GDBusConnection* bus_;
    GObjectPtr<GSimpleAction> openAction_;
    std::function<void(const std::string&)> openConversation_;
    std::function<void(const std::string&)> useActivationToken_;
    // Cancelled at destruction, so that no reply reaches a destroyed object.
    GObjectPtr<GCancellable> cancellable_;
    unsigned actionInvokedSubscription_ = 0;
    unsigned closedSubscription_ = 0;
    unsigned activationTokenSubscription_ = 0;
    // The token of the click under way, by notification: it comes just before the click.
    std::map<std::uint32_t, std::string> activationTokens_;
    // The service's ID of each notification still shown, with its conversation.
    std::map<std::uint32_t, std::optional<std::string>> shown_;
    // The notification shown last for each conversation, which the next one replaces.
    std::map<std::string, std::uint32_t> latestByConversation_;
};

} // namespace ostrel
