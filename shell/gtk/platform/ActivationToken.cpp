/*
 * Reads the startup token from the environment, and hands a token to GDK's display by the call
 * that fits Wayland or X11.
 */
#include "gtk/platform/ActivationToken.hpp"

#include <gdk/wayland/gdkwayland.h>
#include <gdk/x11/gdkx.h>
#include <glib.h>

namespace ostrel::ActivationToken {

std::optional<std::string> fromEnvironment(const Environment& environment) {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const auto found = environment.find(name);
        // An empty value or one that is not UTF-8 counts as absent, and the next name is tried.
        if (found != environment.end() && !found->second.empty() &&
            g_utf8_validate(found->second.c_str(), -1, nullptr)) {
            return found->second;
        }
    }
    return std::nullopt;
}

// With no display, or one of another backend, neither check matches and the token is dropped.
void use(const std::string& token) {
    GdkDisplay* display = gdk_display_get_default();
    // GTK presents the next window with the display's token, and then forgets it.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    } else if (GDK_IS_X11_DISPLAY(display)) {
        gdk_x11_display_set_startup_notification_id(display, token.c_str());
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
}

} // namespace ostrel::ActivationToken
