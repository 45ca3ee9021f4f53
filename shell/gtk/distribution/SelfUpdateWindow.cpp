/*
 * Shows the progress of an in-place update and passes the user's choice back through the actions
 * it was given. The constructor builds and presents the window; each show() then applies one
 * phase, setting the status, the bar and the button together. The stored button_ decides what a
 * click, Escape or the window manager's close does. An action may destroy this object while one of
 * its handlers is still running, so the handlers copy the action first and use no member after
 * calling it.
 */
#include "gtk/distribution/SelfUpdateWindow.hpp"

#include "base/BundleIdentifier.hpp"
#include "base/Localized.hpp"
#include "gtk/windows/ViewParts.hpp"

#include <string>

namespace ostrel {

namespace {

// Taken off the width twice, left and right: the column asks for 40 less than the window's width.
constexpr int padding = 20;
constexpr int spacing = 14;
constexpr int iconSize = 52;
// With the pulse step of 0.1 set below, the block moves a tenth of the bar every 100 milliseconds
// and crosses it in about a second.
constexpr guint pulseMilliseconds = 100;

// The app's icon once it is installed; a build that runs from its folder has none in the icon theme.
std::string iconName(GtkWidget* widget) {
    const std::string appIcon(bundleIdentifier);
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(widget));
    return gtk_icon_theme_has_icon(theme, appIcon.c_str()) ? appIcon : "system-software-update";
}

// A line of the texts beside the icon, wrapped within the window's width.
GtkWidget* textLine(const std::string& text, const char* styleClass) {
    return ViewParts::wrappedToFit(ViewParts::label(text, {styleClass}));
}

} // namespace

// GTK holds its own reference to a toplevel window; the extra one taken here keeps window_ valid
// until this object lets go, whatever GTK does with the window.
SelfUpdateWindow::SelfUpdateWindow(SelfUpdate::Actions actions, GtkWindow* parent)
    : actions_(std::move(actions)), window_(GTK_WINDOW(g_object_ref(gtk_window_new()))) {
    GtkWindow* window = window_.get();
    gtk_window_set_title(window, localized(SelfUpdateView::heading).c_str()); // for the window list only
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_deletable(window, FALSE);
    gtk_window_set_transient_for(window, parent);
    // No title bar: the content reaches the top, as on a floating panel.
    gtk_window_set_titlebar(window, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing);
    gtk_widget_set_size_request(column, SelfUpdateView::width - 2 * padding, -1);
    ViewParts::margins(column, padding, padding);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing);
    GtkWidget* icon = gtk_image_new_from_icon_name(iconName(row).c_str());
    gtk_image_set_pixel_size(GTK_IMAGE(icon), iconSize);
    gtk_widget_set_valign(icon, GTK_ALIGN_CENTER);
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
    gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
    gtk_widget_set_hexpand(texts, TRUE);
    gtk_box_append(GTK_BOX(texts), textLine(localized(SelfUpdateView::heading), "heading"));
    // Empty until the first show(), which compares the new status with it.
    status_ = textLine("", "dim-label");
    gtk_box_append(GTK_BOX(texts), status_);
    gtk_box_append(GTK_BOX(row), icon);
    gtk_box_append(GTK_BOX(row), texts);
    gtk_box_append(GTK_BOX(column), row);

    bar_ = gtk_progress_bar_new();
    gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(bar_), 0.1);
    gtk_box_append(GTK_BOX(column), bar_);

    buttonWidget_ = gtk_button_new();
    gtk_widget_set_halign(buttonWidget_, GTK_ALIGN_END);
    // The button has one handler for all phases; buttonClicked() looks up what it currently stands
    // for.
    g_signal_connect(buttonWidget_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<SelfUpdateWindow*>(self)->buttonClicked();
                     }),
                     this);
    gtk_box_append(GTK_BOX(column), buttonWidget_);

    // Dragging the background moves the window.
    GtkWidget* handle = gtk_window_handle_new();
    gtk_window_handle_set_child(GTK_WINDOW_HANDLE(handle), column);
    gtk_window_set_child(window, handle);

    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string("Escape"),
                         gtk_callback_action_new(
                             +[](GtkWidget*, GVariant*, gpointer self) -> gboolean {
                                 // Returns false when there is nothing to cancel, which leaves the
                                 // key unhandled.
                                 return static_cast<SelfUpdateWindow*>(self)->cancelIfCancellable();
                             },
                             this, nullptr)));
    gtk_widget_add_controller(GTK_WIDGET(window), keys);

    // The window manager's close (Alt+F4, a close button) cancels while there is something to cancel;
    // later the window stays, so that the user sees the app quit for the update.
    g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) -> gboolean {
                         static_cast<SelfUpdateWindow*>(self)->cancelIfCancellable();
                         // TRUE stops GTK from destroying the window itself, in both cases. It
                         // goes only with this object, in the destructor.
                         return TRUE;
                     }),
                     this);

    gtk_window_present(window);
}

// The timer stops first, because its callback holds a bare pointer to the bar. Dropping window_'s
// reference alone would not close the window, so it is destroyed explicitly.
SelfUpdateWindow::~SelfUpdateWindow() {
    setPulsing(false);
    gtk_window_destroy(window_.get());
}

// May be called as often as progress arrives. With the status unchanged and the fraction going
// from 0.4 to 0.5, only the bar moves and a minimised window stays minimised.
void SelfUpdateWindow::show(const SelfUpdateView::Content& content) {
    using Bar = SelfUpdateView::Bar;
    // A new phase brings back a window that was minimised or hidden meanwhile.
    if (content.status != gtk_label_get_text(GTK_LABEL(status_)) && isOutOfSight()) {
        gtk_window_present(window_.get());
    }
    gtk_label_set_text(GTK_LABEL(status_), content.status.c_str());

    gtk_widget_set_visible(bar_, content.bar.kind != Bar::Kind::hidden);
    // Comes before the fraction is set: a pulse timer still running would put the bar back into
    // its bouncing mode at the next tick.
    setPulsing(content.bar.kind == Bar::Kind::indeterminate);
    if (content.bar.kind == Bar::Kind::determinate) {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), content.bar.fraction);
    }

    // Stored before the widget changes, so that the click, Escape and close handlers follow the
    // same phase the button shows.
    button_ = content.button;
    gtk_widget_set_visible(buttonWidget_, button_ != SelfUpdateView::Button::none);
    gtk_button_set_label(GTK_BUTTON(buttonWidget_), SelfUpdateView::buttonTitle(button_).c_str());
    if (button_ == SelfUpdateView::Button::restart) {
        gtk_widget_add_css_class(buttonWidget_, "suggested-action");
        // Return then restarts the app. In other phases the default is cleared, so Return does not
        // press Cancel by way of it.
        gtk_window_set_default_widget(window_.get(), buttonWidget_);
    } else {
        gtk_widget_remove_css_class(buttonWidget_, "suggested-action");
        gtk_window_set_default_widget(window_.get(), nullptr);
    }
}

// True for a hidden or a minimised window. One that is merely covered by others counts as in sight
// and is not raised.
bool SelfUpdateWindow::isOutOfSight() const {
    GtkWidget* widget = GTK_WIDGET(window_.get());
    if (!gtk_widget_get_visible(widget)) {
        return true;
    }
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    // The state is a set of flags, so the minimised bit is masked out rather than compared with
    // the whole value.
    return surface != nullptr && GDK_IS_TOPLEVEL(surface) &&
           (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
}

void SelfUpdateWindow::bringToFront() {
    gtk_window_present(window_.get());
}

// Either action may close this window, destroying this object: nothing of it is touched afterwards.
void SelfUpdateWindow::buttonClicked() {
    // A copy, not a reference: the function object must outlive the member it came from if the
    // call destroys this window.
    const auto action = button_ == SelfUpdateView::Button::restart ? actions_.quit : actions_.cancel;
    if (button_ != SelfUpdateView::Button::none && action) {
        action();
    }
}

// Shared by Escape and the close request. Returns whether it cancelled, and does nothing in the
// restart phase or while there is no button.
bool SelfUpdateWindow::cancelIfCancellable() {
    if (button_ != SelfUpdateView::Button::cancel) {
        return false;
    }
    // Copied for the same reason as in buttonClicked(); the return value below is a constant, so
    // nothing of this object is read after the call.
    const auto cancel = actions_.cancel;
    cancel();
    return true;
}

// pulse_ is the timer's id, and 0 means none, which GLib never gives to a source. Repeated calls
// with the same value do nothing, so show() can call this every time without stacking timers.
void SelfUpdateWindow::setPulsing(bool pulsing) {
    if (pulsing && pulse_ == 0) {
        pulse_ = g_timeout_add(
            pulseMilliseconds,
            +[](gpointer bar) -> gboolean {
                gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
                return G_SOURCE_CONTINUE;
            },
            bar_);
    } else if (!pulsing && pulse_ != 0) {
        g_source_remove(pulse_);
        // Cleared so that the next stop does not remove an id that is gone, and the next start
        // makes a new timer.
        pulse_ = 0;
    }
}

} // namespace ostrel
