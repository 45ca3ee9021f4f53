/*
 * Reads and sets window positions through Xlib and takes sizes from GTK, converting between X's
 * device pixels and GTK's logical ones. x11Surface is the gate for reaching a window's X surface.
 */
#include "WindowGeometry.hpp"

#include <gdk/x11/gdkx.h>

namespace ostrel::WindowGeometry {

namespace {

// Null also for a window not yet realized, which has no surface.
GdkSurface* x11Surface(GtkWindow* window) {
    if (window == nullptr || !GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) {
        return nullptr;
    }
    return gtk_native_get_surface(GTK_NATIVE(window));
}

ScreenRect rect(const GdkRectangle& area) {
    return {area.x, area.y, area.width, area.height};
}

} // namespace

std::optional<ScreenRect> frame(GtkWindow* window) {
    GdkSurface* surface = x11Surface(window);
    if (surface == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window))) {
        return std::nullopt;
    }
    Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    int x = 0;
    int y = 0;
    Window child = 0;
    // Maps the surface's corner (0, 0) to root window coordinates; the call demands child, but it
    // goes unused.
    XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display), 0, 0, &x, &y,
                          &child);
    // X speaks in device pixels, GTK in logical ones.
    const int scale = gdk_surface_get_scale_factor(surface);
    // Only the position is divided, as the size is already logical: at scale 2, x = 300 becomes
    // 150.
    return ScreenRect{x / scale, y / scale, gdk_surface_get_width(surface), gdk_surface_get_height(surface)};
}

std::optional<ScreenRect> workArea(GtkWindow* window) {
    GdkDisplay* display = window ? gtk_widget_get_display(GTK_WIDGET(window)) : gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return std::nullopt;
    }
    GdkMonitor* monitor = nullptr;
    // A window not on screen has no monitor yet, so the primary one is used below.
    if (GdkSurface* surface = x11Surface(window); surface && gtk_widget_get_mapped(GTK_WIDGET(window))) {
        monitor = gdk_display_get_monitor_at_surface(display, surface);
    }
    if (monitor == nullptr) {
        monitor = gdk_x11_display_get_primary_monitor(display);
    }
    if (monitor == nullptr) {
        return std::nullopt;
    }
    GdkRectangle area{};
    gdk_x11_monitor_get_workarea(monitor, &area);
    return rect(area);
}

void place(GtkWindow* window, const ScreenRect& frame) {
    gtk_window_set_default_size(window, frame.width, frame.height);
    // Realizing creates the X window, so it can be moved before it is shown.
    gtk_widget_realize(GTK_WIDGET(window));
    GdkSurface* surface = x11Surface(window);
    if (surface == nullptr) {
        return;
    }
    const int scale = gdk_surface_get_scale_factor(surface);
    // The reverse of frame: at scale 2, x = 150 is sent as 300.
    XMoveWindow(gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface)),
                gdk_x11_surface_get_xid(surface), frame.x * scale, frame.y * scale);
}

} // namespace ostrel::WindowGeometry
