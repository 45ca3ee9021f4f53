/*
 * Draws the model's phase: a spinner with its text while starting, or a panel with the message,
 * the log and the buttons after a failure. A change in the model throws the content away and
 * builds it anew, so only root_ lasts. tryAgain_ points into the present content and is null when
 * that has no such button. The buttons and the Return key lead to the callbacks given at
 * construction.
 */
#include "gtk/windows/StatusView.hpp"

#include "base/Localized.hpp"
#include "gtk/windows/ShellStyle.hpp"
#include "gtk/windows/ViewParts.hpp"

#include <adwaita.h>

#include <string>

namespace ostrel {

namespace {

using ViewParts::button;
using ViewParts::label;

// Text the user can select and copy, wrapped within its column and aligned to its start.
GtkWidget* selectableText(const std::string& text) {
    return ViewParts::selectable(ViewParts::wrapped(label(text)));
}

} // namespace

// A new widget's reference is floating; sinking it makes root_ this object's own, whether or not a
// parent holds it too. The model may already be in a phase, hence the render at the end without
// waiting for a change.
StatusView::StatusView(StatusModel& model, std::function<void()> retry, std::function<void()> quit)
    : model_(model), retry_(std::move(retry)), quit_(std::move(quit)),
      root_(GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)))) {
    ShellStyle::install();
    gtk_widget_set_hexpand(root_.get(), TRUE);
    gtk_widget_set_vexpand(root_.get(), TRUE);
    model_.setOnChange([this] { render(); });
    render();
}

// The model is only borrowed and may outlive the view, so it must not keep a callback that points
// here.
StatusView::~StatusView() {
    model_.setOnChange({});
}

void StatusView::render() {
    // Removing the first child makes the next one first, until none is left.
    while (GtkWidget* child = gtk_widget_get_first_child(root_.get())) {
        gtk_box_remove(GTK_BOX(root_.get()), child);
    }
    // The button went with the old content. Cleared before the new one is built, as only the
    // failure layout sets it again.
    tryAgain_ = nullptr;
    const auto& phase = model_.phase();
    if (const auto* starting = std::get_if<StatusModel::Starting>(&phase)) {
        gtk_box_append(GTK_BOX(root_.get()), progressLayout(*starting));
    } else if (const auto* failed = std::get_if<StatusModel::Failed>(&phase)) {
        gtk_box_append(GTK_BOX(root_.get()), failureLayout(*failed));
        // Takes effect only when the view already sits in a window; for the render in the
        // constructor it does nothing.
        focusDefault();
    }
}

// Expanding takes the free height and the centre alignments keep the column in the middle of it.
// The detail line is left out when the model has none.
GtkWidget* StatusView::progressLayout(const StatusModel::Starting& starting) {
    GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(stack, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(stack, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(stack, TRUE);
    GtkWidget* spinner = gtk_spinner_new();
    gtk_spinner_start(GTK_SPINNER(spinner));
    gtk_widget_set_size_request(spinner, 32, 32);
    gtk_box_append(GTK_BOX(stack), spinner);
    gtk_box_append(GTK_BOX(stack), ViewParts::centred(label(starting.title, {"heading"})));
    if (starting.detail) {
        gtk_box_append(GTK_BOX(stack), ViewParts::centred(label(*starting.detail, {"dim-label"})));
    }
    return stack;
}

// Builds the panel from top to bottom. The log with its heading, and the button that copies it,
// appear only when there are log lines.
GtkWidget* StatusView::failureLayout(const StatusModel::Failed& failed) {
    GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    ViewParts::margins(stack, 28, 28);

    GtkWidget* heading = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-warning-symbolic");
    gtk_widget_add_css_class(icon, "warning");
    gtk_image_set_icon_size(GTK_IMAGE(icon), GTK_ICON_SIZE_LARGE);
    gtk_box_append(GTK_BOX(heading), icon);
    gtk_box_append(GTK_BOX(heading), label(localized("Code could not start"), {"title-2"}));
    gtk_box_append(GTK_BOX(stack), heading);

    gtk_box_append(GTK_BOX(stack), selectableText(failed.message));

    if (!failed.log.empty()) {
        GtkWidget* logHeading = label(localized("Last log lines:"), {"heading"});
        gtk_box_append(GTK_BOX(stack), logHeading);

        GtkWidget* lines = selectableText(StatusModel::logText(failed.log));
        gtk_widget_add_css_class(lines, "monospace");
        gtk_widget_add_css_class(lines, "caption");
        gtk_widget_set_valign(lines, GTK_ALIGN_START);
        ViewParts::margins(lines, 10, 10);
        GtkWidget* box = gtk_scrolled_window_new();
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(box), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
        gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(box), FALSE);
        gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(box), TRUE);
        gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(box), 120);
        gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(box), 280);
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(box), lines);
        gtk_widget_add_css_class(box, "ostrel-status-log");
        // It takes the focus, to scroll the lines: a screen reader names it by its heading.
        ViewParts::labelledBy(box, logHeading);
        gtk_widget_set_overflow(box, GTK_OVERFLOW_HIDDEN);
        gtk_box_append(GTK_BOX(stack), box);
    }

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_valign(buttons, GTK_ALIGN_CENTER);
    if (!failed.log.empty()) {
        gtk_box_append(GTK_BOX(buttons),
                       button<StatusView>(localized("Copy Log"), this, [](GtkButton* copy, StatusView* self) {
                           // The log is read from the model at the click, since the handler
                           // captures nothing and the reference this layout was built from may be
                           // gone. If the phase is no longer a failure, nothing is copied.
                           const auto* shown = std::get_if<StatusModel::Failed>(&self->model_.phase());
                           if (shown) {
                               gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(copy)),
                                                      StatusModel::logText(shown->log).c_str());
                           }
                       }));
    }
    // An empty box that takes the spare width, which pushes Quit and Try Again to the far end,
    // with or without Copy Log before it.
    GtkWidget* space = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(space, TRUE);
    gtk_box_append(GTK_BOX(buttons), space);
    gtk_box_append(GTK_BOX(buttons), button<StatusView>(localized("Quit"), this,
                                                        [](GtkButton*, StatusView* self) { self->quit_(); }));
    tryAgain_ = button<StatusView>(localized("Try Again"), this,
                                   [](GtkButton*, StatusView* self) { self->retry_(); });
    gtk_widget_add_css_class(tryAgain_, "suggested-action");
    gtk_box_append(GTK_BOX(buttons), tryAgain_);
    gtk_box_append(GTK_BOX(stack), buttons);

    // Return anywhere in the panel runs Try Again, whichever control has the focus, as a default
    // button does.
    GtkEventController* keys = gtk_event_controller_key_new();
    // In the capture phase the panel sees the key before the focused control does; otherwise
    // Return on Quit would press Quit.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType modifiers,
                                    StatusView* self) -> gboolean {
                         const bool isReturn =
                             key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter;
                         // Ctrl+Return and the like pass on to the focused control. The mask
                         // leaves out Caps Lock and Num Lock, so those do not get in the way.
                         if (!isReturn || (modifiers & gtk_accelerator_get_default_mod_mask()) != 0) {
                             return FALSE;
                         }
                         self->retry_();
                         return TRUE;
                     }),
                     this);
    gtk_widget_add_controller(stack, keys);

    // At most 640 wide, centred in the window.
    GtkWidget* clamp = adw_clamp_new();
    // With both values equal the panel does not narrow gradually: in a window 500 wide it gets
    // 500, in one 1000 wide it gets 640 with 180 free on each side.
    adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 640);
    adw_clamp_set_tightening_threshold(ADW_CLAMP(clamp), 640);
    gtk_widget_set_valign(clamp, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(clamp, TRUE);
    adw_clamp_set_child(ADW_CLAMP(clamp), stack);
    return clamp;
}

// Does nothing while there is no Try Again button or it is not in a window yet, so it can be
// called in either phase. The button becomes the window's default as well as taking the focus.
void StatusView::focusDefault() {
    if (!tryAgain_) {
        return;
    }
    if (GtkRoot* root = gtk_widget_get_root(tryAgain_); root && GTK_IS_WINDOW(root)) {
        gtk_window_set_default_widget(GTK_WINDOW(root), tryAgain_);
        gtk_widget_grab_focus(tryAgain_);
    }
}

} // namespace ostrel
