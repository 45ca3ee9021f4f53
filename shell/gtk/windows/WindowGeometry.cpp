/*
 * Reads and sets window positions on X11 by talking to the X server directly, and does nothing on
 * other displays. GTK coordinates are logical and X coordinates are device pixels, so positions
 * are divided by the surface's scale when read and multiplied by it when sent. Every path reaches
 * the X window through x11Surface(), whose null result means there is nothing to act on.
 */
#include "gtk/windows/WindowGeometry.hpp"

#include <gdk/x11/gdkx.h>

namespace ostrel::WindowGeometry {

namespace {

// Null for a null window, for a display other than X11, and for a window not yet realized, which
// has no surface. Callers must test for it before asking for an X window ID.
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
    // Translates the surface's own origin into root window coordinates. This gives a desktop
    // position even where a window manager has put the window inside a frame of its own.
    XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display), 0, 0, &x, &y,
                          &child);
    // X speaks in device pixels, GTK in logical ones.
    const int scale = gdk_surface_get_scale_factor(surface);
    // Only the position is divided, since GTK already gives the surface's size in logical pixels.
    // At scale 2, device position 300,200 becomes 150,100.
    return ScreenRect{x / scale, y / scale, gdk_surface_get_width(surface), gdk_surface_get_height(surface)};
}

std::optional<ScreenRect> workArea(GtkWindow* window) {
    GdkDisplay* display = window ? gtk_widget_get_display(GTK_WIDGET(window)) : gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return std::nullopt;
    }
    GdkMonitor* monitor = nullptr;
    // A window that isn't mapped has no place on the desktop yet, so it falls through to the
    // primary monitor, as a null window does.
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

namespace {

void moveNow(GtkWindow* window, ScreenPoint point) {
    GdkSurface* surface = x11Surface(window);
    if (surface == nullptr) {
        return;
    }
    GdkDisplay* gdkDisplay = gdk_surface_get_display(surface);
    Display* display = gdk_x11_display_get_xdisplay(gdkDisplay);
    const ::Window xid = gdk_x11_surface_get_xid(surface);
    const int scale = gdk_surface_get_scale_factor(surface);
    // Without support for this message, the window is moved directly through the X server.
    if (!gdk_x11_screen_supports_net_wm_hint(gdk_x11_display_get_screen(gdkDisplay),
                                             "_NET_MOVERESIZE_WINDOW")) {
        XMoveWindow(display, xid, point.x * scale, point.y * scale);
        return;
    }
    // Asked of the window manager, which places the windows it manages: with static gravity the point is
    // the window's own corner, not its frame's, so that the place read back is the place restored.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = XInternAtom(display, "_NET_MOVERESIZE_WINDOW", False);
    event.xclient.format = 32;
    constexpr long xGiven = 1L << 8;
    constexpr long yGiven = 1L << 9;
    constexpr long fromApplication = 1L << 12;
    // The low bits carry the gravity, and the flags say that x and y are given and that an
    // application is asking. Width and height are not flagged, so the size stays as it is.
    event.xclient.data.l[0] = StaticGravity | xGiven | yGiven | fromApplication;
    event.xclient.data.l[1] = point.x * scale;
    event.xclient.data.l[2] = point.y * scale;
    // The message goes to the root window with the substructure masks, which is how a window
    // manager receives requests about windows it manages.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(display);
}

// Owned by the signal connection and deleted with it. The window pointer is borrowed and holds no
// reference.
struct MovesWatch {
    GtkWindow* window;
    void (*moved)(gpointer);
    gpointer data;
};

} // namespace

void moveOnceShown(GtkWindow* window, ScreenPoint point) {
    if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) {
        return;
    }
    if (gtk_widget_get_mapped(GTK_WIDGET(window))) {
        moveNow(window, point);
        return;
    }
    // The point is copied to the heap because the caller's value is gone by the time the window is
    // mapped. The destroy notifier deletes the copy even if the window never shows.
    g_signal_connect_data(
        window, "map", G_CALLBACK(+[](GtkWidget* widget, ScreenPoint* wanted) {
            const ScreenPoint place = *wanted;
            // Once only: this frees wanted.
            g_signal_handlers_disconnect_by_data(widget, wanted);
            moveNow(GTK_WINDOW(widget), place);
        }),
        new ScreenPoint(point), +[](gpointer data, GClosure*) { delete static_cast<ScreenPoint*>(data); },
        GConnectFlags{});
}

gulong watchMoves(GtkWindow* window, void (*moved)(gpointer data), gpointer data) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (!GDK_IS_X11_DISPLAY(display)) {
        return 0;
    }
    // The handler sits on the display, not the window, so it does not end with the window. Pass
    // the ID to stopWatchingMoves() while the window is still valid.
    return g_signal_connect_data(
        display, "xevent", G_CALLBACK(+[](GdkDisplay*, gpointer event, MovesWatch* watch) -> gboolean {
            const auto* xevent = static_cast<const XEvent*>(event);
            GdkSurface* surface = x11Surface(watch->window);
            // The display reports events for all its windows, so the X window ID picks out this
            // one. The surface is looked up for each event because it can be null while the window
            // is unrealized.
            if (xevent->type == ConfigureNotify && surface != nullptr &&
                xevent->xconfigure.window == gdk_x11_surface_get_xid(surface)) {
                watch->moved(watch->data);
            }
            // FALSE lets GTK go on to handle the event itself.
            return FALSE;
        }),
        new MovesWatch{window, moved, data},
        +[](gpointer watch, GClosure*) { delete static_cast<MovesWatch*>(watch); }, GConnectFlags{});
}

void stopWatchingMoves(GtkWindow* window, gulong handler) {
    if (handler != 0) {
        g_signal_handler_disconnect(gtk_widget_get_display(GTK_WIDGET(window)), handler);
    }
}

void place(GtkWindow* window, const ScreenRect& frame) {
    gtk_window_set_default_size(window, frame.width, frame.height);
    // Realizing creates the surface without showing the window, so there is an X window to move
    // before it first appears.
    gtk_widget_realize(GTK_WIDGET(window));
    GdkSurface* surface = x11Surface(window);
    if (surface == nullptr) {
        return;
    }
    const int scale = gdk_surface_get_scale_factor(surface);
    XMoveWindow(gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface)),
                gdk_x11_surface_get_xid(surface), frame.x * scale, frame.y * scale);
}

} // namespace ostrel::WindowGeometry
