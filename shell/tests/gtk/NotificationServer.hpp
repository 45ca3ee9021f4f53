#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ostrel::testing {

// A desktop notification service for tests: owns org.freedesktop.Notifications on the session bus
// through a connection of its own, records every Notify call and plays the user's part (a click, a
// dismissal). Its calls are answered on the default main context, which waitUntil() runs.
class NotificationServer {
public:
    struct Notification {
        std::uint32_t id = 0;
        std::string applicationName;
        std::uint32_t replacesID = 0;
        std::string icon;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;
        std::map<std::string, std::string> hints; // values printed in GVariant text form
        std::int32_t expireTimeout = 0;
    };

    explicit NotificationServer(std::vector<std::string> capabilities);
    ~NotificationServer();

    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    const std::vector<Notification>& received() const { return received_; }

    // The user clicks the notification (its "default" action), or dismisses it. With a token, the
    // service hands it over first, as services do for the window that the click brings forward.
    void click(std::uint32_t id, const std::string& activationToken = "");
    void dismiss(std::uint32_t id);

private:
    static void methodCalled(GDBusConnection*, const char*, const char*, const char*, const char* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    void emit(const char* signal, GVariant* parameters);

    std::vector<std::string> capabilities_;
    GDBusConnection* connection_ = nullptr;
    unsigned registration_ = 0;
    std::uint32_t lastID_ = 0;
    std::vector<Notification> received_;
};

} // namespace ostrel::testing
