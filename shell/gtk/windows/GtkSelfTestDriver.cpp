/*
 * Drives the main window for a self-test: runs scripts in the page, answers questions about focus
 * and hits, and sends keys and clicks through the X server's XTest extension. Such input lands on
 * whatever has the keyboard focus or lies under the pointer, so the window has to be in front
 * first. Points go from page to window coordinates in windowPoint() and on to the root window's
 * pixels in rootPoint(). The methods that send input do nothing when inputUnavailable() gives a
 * reason. Timers and scripts finish later, on the main loop.
 */
#include "gtk/windows/GtkSelfTestDriver.hpp"

#include "gtk/platform/GLibPtr.hpp"
#include "gtk/platform/GObjectPtr.hpp"

#include <gdk/x11/gdkx.h>
// Xlib's headers define macros (None, Bool, Status) that other headers use as names: they come last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cmath>
#include <memory>
#include <string_view>
#include <utility>

namespace ostrel {

namespace {

bool isX11(GtkWindow* window) {
    return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
}

// Valid on an X11 display alone, so callers check the display before they come here.
Display* xDisplay(GtkWindow* window) {
    return gdk_x11_display_get_xdisplay(gtk_widget_get_display(GTK_WIDGET(window)));
}

std::optional<nlohmann::json> jsonOf(JSCValue* value) {
    // A script that returns null thus looks the same as one that returns nothing.
    if (value == nullptr || jsc_value_is_undefined(value) || jsc_value_is_null(value)) {
        return std::nullopt;
    }
    const GCharPtr text(jsc_value_to_json(value, 0));
    if (!text) {
        return std::nullopt;
    }
    // With false as the last argument, bad JSON gives a discarded value and not an exception,
    // which would otherwise leave through GLib's C callback.
    auto parsed = nlohmann::json::parse(text.get(), nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return parsed;
}

// The text of the first label at or below the widget.
const char* labelText(GtkWidget* widget) {
    if (GTK_IS_LABEL(widget)) {
        return gtk_label_get_text(GTK_LABEL(widget));
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        // An empty label ends the search too, because its text is "" and not null.
        if (const char* text = labelText(child)) {
            return text;
        }
    }
    return nullptr;
}

// A menu of the menu bar, or an item of an open menu, that shows the title.
GtkWidget* shownMenuEntry(GtkWidget* widget, const std::string& title) {
    // The types are compared by name because GTK keeps both classes out of its public headers. The
    // mapped test passes over the items of closed menus.
    const std::string_view type = G_OBJECT_TYPE_NAME(widget);
    if ((type == "GtkPopoverMenuBarItem" || type == "GtkModelButton") && gtk_widget_get_mapped(widget)) {
        const char* text = labelText(widget);
        if (text && title == text) {
            return widget;
        }
    }
    // An entry with another title is searched below as well: an open menu's popover is a child in
    // the widget tree, so its items are reached through the bar. The first match in tree order
    // wins.
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = shownMenuEntry(child, title)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

GtkSelfTestDriver::GtkSelfTestDriver(GtkApplication* application, MainWindow& mainWindow)
    : application_(application), window_(mainWindow.window()), webView_(mainWindow.webView()) {}

std::optional<std::string> GtkSelfTestDriver::inputUnavailable() const {
    if (!isX11(window_)) {
        return "the display is not an X11 display, and only X11 has XTest";
    }
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(xDisplay(window_), &event, &error, &major, &minor)) {
        return "the X server has no XTest extension";
    }
    return std::nullopt;
}

void GtkSelfTestDriver::after(Seconds delay, std::function<void()> work) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::lround(delay.count() * 1000)),
        +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Removing the source makes the work run once and calls the destroy function below,
            // which frees the copy.
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkSelfTestDriver::runScript(const std::string& body,
                                  std::function<void(std::optional<nlohmann::json>)> done) {
    using Done = std::function<void(std::optional<nlohmann::json>)>;
    // The text is run as the body of an async function, so it hands back its result with return
    // and may use await.
    webkit_web_view_call_async_javascript_function(
        webView_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            // Takes over the heap copy made below, so it is freed after its one call.
            const std::unique_ptr<Done> callback(static_cast<Done*>(data));
            // A script that throws gives null here, and the callback then receives no value.
            const GObjectPtr<JSCValue> value{webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), result, nullptr)};
            (*callback)(jsonOf(value.get()));
        },
        new Done(std::move(done)));
}

bool GtkSelfTestDriver::appActive() const {
    for (GList* window = gtk_application_get_windows(application_); window; window = window->next) {
        if (gtk_window_is_active(GTK_WINDOW(window->data))) {
            return true;
        }
    }
    return false;
}

bool GtkSelfTestDriver::mainWindowActive() const {
    return gtk_window_is_active(window_);
}

bool GtkSelfTestDriver::pageHasFocus() const {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window_));
    GtkWidget* page = GTK_WIDGET(webView_);
    // A widget is not its own ancestor, so the view itself needs the separate comparison.
    return focus && (focus == page || gtk_widget_is_ancestor(focus, page));
}

void GtkSelfTestDriver::bringToFront() {
    gtk_window_present(window_);
    gtk_widget_grab_focus(GTK_WIDGET(webView_));
}

void GtkSelfTestDriver::pressPrimaryKey(std::string_view keysym) {
    if (inputUnavailable()) {
        return;
    }
    Display* display = xDisplay(window_);
    // XTest presses keys, not characters, so a name such as "c" becomes a keysym and then the key
    // code of the server's present keyboard mapping.
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode key = XKeysymToKeycode(display, XStringToKeysym(std::string(keysym).c_str()));
    // Control goes down first and comes up last, so the key counts as a shortcut. Both must be
    // released, since the server would hold them down for other programs too.
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    // Xlib buffers its requests; without the flush the events could wait for some later call.
    XFlush(display);
}

bool GtkSelfTestDriver::clickMenu(const std::string& title) {
    if (inputUnavailable()) {
        return false;
    }
    // An item is found while its menu is open, so clicking one takes two calls: one with the
    // menu's title, then, once it shows, one with the item's.
    GtkWidget* entry = shownMenuEntry(GTK_WIDGET(window_), title);
    if (entry == nullptr) {
        return false;
    }
    // An item of an open menu lies in a popover with a surface of its own, so the point is taken
    // relative to that surface's widget and not to the window.
    GtkNative* native = gtk_widget_get_native(entry);
    const graphene_point_t centre = GRAPHENE_POINT_INIT(static_cast<float>(gtk_widget_get_width(entry)) / 2,
                                                        static_cast<float>(gtk_widget_get_height(entry)) / 2);
    graphene_point_t inNative = centre;
    if (!gtk_widget_compute_point(entry, GTK_WIDGET(native), &centre, &inNative)) {
        return false;
    }
    const auto [rootX, rootY] = rootPoint(native, inNative.x, inNative.y);
    Display* display = xDisplay(window_);
    // Screen -1 stands for the screen the pointer is on.
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    XFlush(display);
    // A menu highlights the item under the pointer before it takes the click.
    after(Seconds(0.2), [display] {
        // The work holds the display connection and not the driver, so it does not need the driver
        // to be alive by then.
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
    });
    // True means that the click is on its way. It comes about 0.2 seconds later, so the caller has
    // to wait before looking for its effect.
    return true;
}

void GtkSelfTestDriver::selectAllInPage() {
    webkit_web_view_execute_editing_command(webView_, WEBKIT_EDITING_COMMAND_SELECT_ALL);
}

SelfTestDriver::WindowPoint GtkSelfTestDriver::windowPoint(double pageX, double pageY) const {
    // The page's CSS pixels are scaled by its zoom; GTK's coordinates run downwards, as the page's do.
    const double zoom = webkit_web_view_get_zoom_level(webView_);
    // At a zoom of 1.5, the page's point (100, 40) is (150, 60) in the web view.
    const graphene_point_t inPage =
        GRAPHENE_POINT_INIT(static_cast<float>(pageX * zoom), static_cast<float>(pageY * zoom));
    graphene_point_t inWindow = inPage;
    // The web view lies inside the window, so the point always converts.
    if (!gtk_widget_compute_point(GTK_WIDGET(webView_), GTK_WIDGET(window_), &inPage, &inWindow)) {
        return {pageX, pageY};
    }
    return {inWindow.x, inWindow.y};
}

void GtkSelfTestDriver::mouseDown(WindowPoint point) {
    pressButton(point, true);
}

void GtkSelfTestDriver::mouseUp(WindowPoint point) {
    pressButton(point, false);
}

void GtkSelfTestDriver::pressButton(WindowPoint point, bool down) {
    if (inputUnavailable()) {
        return;
    }
    const auto [rootX, rootY] = rootPoint(GTK_NATIVE(window_), point.x, point.y);
    Display* display = xDisplay(window_);
    // The pointer moves for a press, ahead of the button event. A release takes place wherever the
    // pointer is then.
    if (down) {
        XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    }
    XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
    XFlush(display);
}

std::pair<int, int> GtkSelfTestDriver::rootPoint(GtkNative* native, double x, double y) const {
    GdkSurface* surface = gtk_native_get_surface(native);
    double shadowX = 0;
    double shadowY = 0;
    // The surface may begin outside the widget (client-side shadows).
    gtk_native_get_surface_transform(native, &shadowX, &shadowY);
    // GTK counts logical pixels and X counts device pixels: with a scale of 2, an x of 100 and a
    // shadow of 20 become (100 + 20) * 2 = 240.
    const int scale = gdk_surface_get_scale_factor(surface);
    Display* display = xDisplay(window_);
    int rootX = 0;
    int rootY = 0;
    ::Window child = 0;
    // The server knows where the window manager has put the surface, so it does the conversion to
    // the root window.
    XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display),
                          static_cast<int>(std::lround((x + shadowX) * scale)),
                          static_cast<int>(std::lround((y + shadowY) * scale)), &rootX, &rootY, &child);
    return {rootX, rootY};
}

SelfTestDriver::HitTest GtkSelfTestDriver::hitTest(WindowPoint point) const {
    HitTest hit;
    GtkWidget* page = GTK_WIDGET(webView_);
    // Outside the window nothing is picked, and typeName and inPage keep their initial values.
    if (GtkWidget* picked = gtk_widget_pick(GTK_WIDGET(window_), point.x, point.y, GTK_PICK_DEFAULT)) {
        hit.typeName = G_OBJECT_TYPE_NAME(picked);
        hit.inPage = picked == page || gtk_widget_is_ancestor(picked, page);
    }
    if (GtkWidget* content = gtk_window_get_child(window_)) {
        for (GtkWidget* child = gtk_widget_get_first_child(content); child;
             child = gtk_widget_get_next_sibling(child)) {
            // The content's direct children are listed wherever the point lies; the second value
            // is true for a hidden one.
            hit.contentChildren.push_back({G_OBJECT_TYPE_NAME(child), !gtk_widget_get_visible(child)});
        }
    }
    return hit;
}

} // namespace ostrel
