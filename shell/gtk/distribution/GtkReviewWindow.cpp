/*
 * Builds the review window on the first show and keeps it for the life of this object, so later
 * shows only present it again. Cancel, Done and Escape all end in gtk_window_close, which hides
 * the window with its fields intact. The view inside works on the shared review, and the window
 * adds only the frame, the parent and the Escape key.
 */
#include "gtk/distribution/GtkReviewWindow.hpp"

#include "base/Localized.hpp"

namespace ostrel {

GtkReviewWindow::GtkReviewWindow(GtkApplication* application, std::shared_ptr<Review> review,
                                 std::function<GtkWindow*()> parent)
    : application_(application), review_(std::move(review)), parent_(std::move(parent)) {}

// The body runs before the members are destroyed, so the window goes while view_, which its button
// and field handlers point to, still exists.
GtkReviewWindow::~GtkReviewWindow() {
    if (window_) {
        gtk_window_destroy(window_);
    }
}

// Runs once, so parent_ is asked only at the first show.
void GtkReviewWindow::make() {
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_application(window_, application_);
    gtk_window_set_title(window_, localized("Write a Review").c_str());
    gtk_window_set_resizable(window_, FALSE);
    gtk_window_set_hide_on_close(window_, TRUE);
    // Window managers centre a window over the one it stands for; GTK 4 cannot place it itself.
    if (GtkWindow* parent = parent_ ? parent_() : nullptr) {
        gtk_window_set_transient_for(window_, parent);
    }
    view_ = std::make_unique<ReviewView>(*review_, [this] { gtk_window_close(window_); });
    gtk_window_set_child(window_, view_->widget());

    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(shortcuts),
        gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                         gtk_callback_action_new(
                             +[](GtkWidget* window, GVariant*, gpointer) -> gboolean {
                                 gtk_window_close(GTK_WINDOW(window));
                                 return TRUE;
                             },
                             nullptr, nullptr)));
    gtk_widget_add_controller(GTK_WIDGET(window_), shortcuts);
    // Needs the view inside the window: the view's own calls during its construction find no root
    // and set no default.
    view_->takeDefault();
}

void GtkReviewWindow::show() {
    if (!window_) {
        make();
    }
    gtk_window_present(window_);
}

} // namespace ostrel
