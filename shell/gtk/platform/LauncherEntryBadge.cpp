/*
 * Broadcasts the badge's count over D-Bus and remembers the last one sent. A missing count goes
 * out as 0 with the badge marked invisible.
 */
#include "gtk/platform/LauncherEntryBadge.hpp"

#include "app/runtime/ShellLog.hpp"
#include "gtk/platform/GLibPtr.hpp"

#include <string>

namespace ostrel {

void LauncherEntryBadge::update(std::optional<int> count) {
    GDBusConnection* bus = g_application_get_dbus_connection(application_);
    // The outer optional is empty until a first signal has gone out, the inner one when the badge
    // is cleared: a first clear is therefore sent, a second in a row is not.
    if (bus == nullptr || (sent_ && *sent_ == count)) {
        return;
    }
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
    GErrorPtr error;
    // A signal to everyone who listens: there is no dock to address, and none may be running at all.
    if (!g_dbus_connection_emit_signal(
            bus, nullptr, g_application_get_dbus_object_path(application_),
            "com.canonical.Unity.LauncherEntry", "Update",
            g_variant_new("(sa{sv})", "application://app.ostrel.Code.desktop", &properties),
            GErrorOut(error))) {
        ShellLog::error(std::string("could not update the launcher's badge: ") + error->message);
        return;
    }
    // Reached only after a successful emit, so the same count is tried again after a failure.
    sent_ = count;
}

} // namespace ostrel
