#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>

namespace ostrel::testing {

// Runs the default main context until the condition holds; false if it still does not after a minute.
inline bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// Returns once the bus has handled everything this connection sent before, and the replies that came
// back meanwhile have been dispatched.
inline void roundTrip(GDBusConnection* connection) {
    if (GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
            nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr)) {
        g_variant_unref(reply);
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

} // namespace ostrel::testing
