/*
 * Shows the shared review as a form or, once it is sent, as a thank-you page, with both pages
 * built up front and one of them visible. Data runs in a loop: the fields and stars write what the
 * user enters into the review, the review reports a change, and update() copies its whole state
 * back to the widgets. The updating_ flag breaks that loop for the text fields. The default button
 * belongs to the window, so it has to be set again when the page switches and once the view has
 * been placed in a window.
 */
#include "gtk/distribution/ReviewView.hpp"

#include "base/BundleIdentifier.hpp"
#include "base/Localized.hpp"
#include "gtk/platform/GLibPtr.hpp"
#include "gtk/windows/ShellStyle.hpp"
#include "gtk/windows/ViewParts.hpp"
#include "site/FamilySite.hpp"

#include <adwaita.h>

#include <string>

namespace ostrel {

namespace {

constexpr int viewWidth = 460;

using ViewParts::button;
using ViewParts::label;
using ViewParts::labelledBy;
using ViewParts::margins;
using ViewParts::wrappedToFit;

// Copies the whole buffer, first character to last, leaving out invisible text; GTK allocates the
// copy and GCharPtr frees it.
std::string textOf(GtkTextBuffer* buffer) {
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    const GCharPtr text(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
    return text.get();
}

} // namespace

// Both pages must exist before update() runs, since it writes to widgets of each. The new clamp
// starts with a floating reference, which is sunk here so that root_ owns it; everything below
// belongs to its parent widget.
ReviewView::ReviewView(Review& review, std::function<void()> close)
    : review_(review), close_(std::move(close)), stars_([this](int rating) { review_.setRating(rating); }),
      root_(GTK_WIDGET(g_object_ref_sink(adw_clamp_new()))),
      pages_(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)) {
    ShellStyle::install();
    // 460 wide, whatever the texts would take on one line.
    adw_clamp_set_maximum_size(ADW_CLAMP(root_.get()), viewWidth);
    // With the threshold equal to the maximum, the clamp gives its child the full width up to 460
    // instead of easing towards it.
    adw_clamp_set_tightening_threshold(ADW_CLAMP(root_.get()), viewWidth);
    gtk_widget_set_size_request(pages_, viewWidth, -1);
    adw_clamp_set_child(ADW_CLAMP(root_.get()), pages_);
    form_ = formPage();
    done_ = donePage();
    // One page shown at a time. Not a GtkStack: GTK 4.8's stack kept asking for the width its pages
    // once wanted, and the window grew to some 700 pixels.
    gtk_box_append(GTK_BOX(pages_), form_);
    gtk_box_append(GTK_BOX(pages_), done_);
    // Leaves the form as the visible page, which update() compares with the page it wants. A
    // review sent earlier therefore switches to the done page at once.
    gtk_widget_set_visible(done_, FALSE);
    review_.setOnChange([this] { update(); });
    update();
}

ReviewView::~ReviewView() {
    // The review is only referenced here and may live on, so its callback must not keep pointing
    // to this view.
    review_.setOnChange({});
}

// Builds the form from top to bottom and stores the widgets that update() fills later. Labels
// whose text depends on the review start empty.
GtkWidget* ReviewView::formPage() {
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    margins(page, 24, 24);

    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 14);
    // The desktop entry's icon; a generic one while no theme has it. Asked for first: given both names at
    // once, GTK takes the generic one from the desktop's theme before it looks at hicolor, where ours is.
    const std::string appIconName(bundleIdentifier);
    const bool themed = gtk_icon_theme_has_icon(gtk_icon_theme_get_for_display(gdk_display_get_default()),
                                                appIconName.c_str());
    GtkWidget* icon = gtk_image_new_from_icon_name(themed ? appIconName.c_str() : "application-x-executable");
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 56);
    gtk_widget_set_valign(icon, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(header), icon);
    GtkWidget* titles = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
    gtk_box_append(GTK_BOX(titles), label(localized("Review Code"), {"ostrel-review-heading"}));
    gtk_box_append(GTK_BOX(titles),
                   wrappedToFit(label(
                       localized("Tell others what you think of it. Each installation can send one review."),
                       {"dim-label"})));
    gtk_box_append(GTK_BOX(header), titles);
    gtk_box_append(GTK_BOX(page), header);

    gtk_box_append(GTK_BOX(page), stars_.widget());

    GtkWidget* nameLabel = label(localized("Name to show"), {"ostrel-review-label"});
    name_ = gtk_entry_new();
    // Return in the name field presses the window's default button, the one takeDefault() chose.
    gtk_entry_set_activates_default(GTK_ENTRY(name_), TRUE);
    labelledBy(name_, nameLabel);
    // Each edit goes straight to the review, so there is no separate step that gathers the fields
    // before sending.
    g_signal_connect(name_, "changed", G_CALLBACK(+[](GtkEditable* entry, ReviewView* self) {
                         if (!self->updating_) {
                             self->review_.setName(gtk_editable_get_text(entry));
                         }
                     }),
                     this);
    GtkWidget* nameField = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_box_append(GTK_BOX(nameField), nameLabel);
    gtk_box_append(GTK_BOX(nameField), name_);
    gtk_box_append(GTK_BOX(page), nameField);

    GtkWidget* textLabel = label(localized("Your review"), {"ostrel-review-label"});
    GtkWidget* editor = gtk_text_view_new();
    // Breaks inside a word when it is too long for a line. The scroller below never scrolls
    // sideways, so an unbroken string would otherwise push the window wider.
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(editor), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(editor), 6);
    gtk_text_view_set_right_margin(GTK_TEXT_VIEW(editor), 6);
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(editor), 6);
    gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(editor), 6);
    labelledBy(editor, textLabel);
    text_ = gtk_text_view_get_buffer(GTK_TEXT_VIEW(editor));
    g_signal_connect(text_, "changed", G_CALLBACK(+[](GtkTextBuffer* buffer, ReviewView* self) {
                         if (!self->updating_) {
                             self->review_.setText(textOf(buffer));
                         }
                     }),
                     this);
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), editor);
    // Fixes the least height at 140 and leaves the width to the page; longer text scrolls
    // vertically.
    gtk_widget_set_size_request(scroller, -1, 140);
    gtk_widget_add_css_class(scroller, "ostrel-review-editor");
    // It takes the focus too, to scroll a long review.
    labelledBy(scroller, textLabel);
    gtk_widget_set_overflow(scroller, GTK_OVERFLOW_HIDDEN);

    hint_ = label("", {"caption", "dim-label"});
    // The hint takes all spare width, which keeps the counter at the right end even while the hint
    // is empty.
    gtk_widget_set_hexpand(hint_, TRUE);
    // Made without a colour class, because update() puts on either dim-label or error.
    counter_ = label("", {"caption", "numeric"});
    GtkWidget* under = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_append(GTK_BOX(under), hint_);
    gtk_box_append(GTK_BOX(under), counter_);

    GtkWidget* textField = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_box_append(GTK_BOX(textField), textLabel);
    gtk_box_append(GTK_BOX(textField), scroller);
    gtk_box_append(GTK_BOX(textField), under);
    gtk_box_append(GTK_BOX(page), textField);

    gtk_box_append(
        GTK_BOX(page),
        wrappedToFit(
            label(localized("Your name, rating and text will appear publicly on %1 once checked. The review "
                            "is sent with this installation's anonymous number, the app version and the "
                            "system version. Each installation can send one review, and it can't be "
                            "changed afterwards.",
                            FamilySite::siteName()),
                  {"caption", "dim-label"})));

    // The icon and the message share a row so that update() can hide both together when there is
    // nothing to report.
    messageRow_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* warning = gtk_image_new_from_icon_name("dialog-warning-symbolic");
    gtk_widget_add_css_class(warning, "ostrel-review-warning");
    gtk_widget_set_valign(warning, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(messageRow_), warning);
    message_ = ViewParts::selectable(wrappedToFit(label("")));
    gtk_box_append(GTK_BOX(messageRow_), message_);
    gtk_box_append(GTK_BOX(page), messageRow_);

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_halign(buttons, GTK_ALIGN_END);
    spinner_ = gtk_spinner_new();
    gtk_box_append(GTK_BOX(buttons), spinner_);
    // Cancel only runs close_ and clears nothing in the review, so a draft is still there when the
    // window is shown again.
    gtk_box_append(
        GTK_BOX(buttons),
        button<ReviewView>(localized("Cancel"), this, [](GtkButton*, ReviewView* self) { self->close_(); }));
    // Sending does not turn the page itself: the done page appears when the review reports a
    // change and reviewSent() has become true.
    send_ = button<ReviewView>(localized("Send Review"), this,
                               [](GtkButton*, ReviewView* self) { self->review_.send(); });
    gtk_widget_add_css_class(send_, "suggested-action");
    gtk_box_append(GTK_BOX(buttons), send_);
    gtk_box_append(GTK_BOX(page), buttons);
    return page;
}

// The heading and detail stay empty here; update() fills them from the review, even while this
// page is hidden.
GtkWidget* ReviewView::donePage() {
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    margins(page, 32, 28);
    gtk_widget_set_valign(page, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(page, "ostrel-review-done");

    GtkWidget* check = gtk_image_new_from_icon_name("object-select-symbolic");
    gtk_image_set_pixel_size(GTK_IMAGE(check), 24);
    gtk_widget_add_css_class(check, "ostrel-review-check");
    gtk_widget_set_halign(check, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(page), check);

    doneHeading_ = ViewParts::centred(label("", {"ostrel-review-heading"}));
    gtk_box_append(GTK_BOX(page), doneHeading_);
    doneDetail_ = ViewParts::centred(wrappedToFit(label("", {"dim-label"})));
    gtk_label_set_justify(GTK_LABEL(doneDetail_), GTK_JUSTIFY_CENTER);
    gtk_box_append(GTK_BOX(page), doneDetail_);

    doneButton_ =
        button<ReviewView>(localized("Done"), this, [](GtkButton*, ReviewView* self) { self->close_(); });
    gtk_widget_add_css_class(doneButton_, "suggested-action");
    gtk_widget_set_halign(doneButton_, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(doneButton_, 6);
    gtk_box_append(GTK_BOX(page), doneButton_);
    return page;
}

// Refreshes everything from the review rather than tracking what changed, so it can be called at
// any time after both pages are built.
void ReviewView::update() {
    updating_ = true;
    const bool sent = review_.reviewSent();
    GtkWidget* page = sent ? done_ : form_;
    // Read before the visibility changes below, or it would be false every time. When a review has
    // just been sent, page is done_, still hidden, so switched is true; at the next change done_
    // is already visible and switched is false.
    const bool switched = !gtk_widget_get_visible(page);
    gtk_widget_set_visible(form_, !sent);
    gtk_widget_set_visible(done_, sent);

    stars_.setRating(review_.rating());
    // Written only when different. While the user types, the review already holds the same text,
    // and setting it again would move the cursor.
    if (gtk_editable_get_text(GTK_EDITABLE(name_)) != review_.name()) {
        gtk_editable_set_text(GTK_EDITABLE(name_), review_.name().c_str());
    }
    if (textOf(text_) != review_.text()) {
        // GTK replaces the contents by deleting and then inserting, and signals a change for each.
        // Without updating_, the handler would pass the empty text in between to the review. The
        // -1 means the string ends at its null byte.
        gtk_text_buffer_set_text(text_, review_.text().c_str(), -1);
    }
    const auto hint = review_.lengthHint();
    gtk_label_set_text(GTK_LABEL(hint_), hint.value_or("").c_str());
    gtk_label_set_text(GTK_LABEL(counter_), review_.counter().c_str());
    // One class is removed as the other is added, so the counter never carries both; repeating
    // this on every update has no further effect.
    if (review_.isTooLong()) {
        gtk_widget_remove_css_class(counter_, "dim-label");
        gtk_widget_add_css_class(counter_, "error");
    } else {
        gtk_widget_remove_css_class(counter_, "error");
        gtk_widget_add_css_class(counter_, "dim-label");
    }
    const auto message = review_.message();
    gtk_label_set_text(GTK_LABEL(message_), message.value_or("").c_str());
    gtk_widget_set_visible(messageRow_, message.has_value());
    // Hidden as well as stopped when idle, so the spinner takes no room beside the buttons.
    gtk_widget_set_visible(spinner_, review_.isSending());
    gtk_spinner_set_spinning(GTK_SPINNER(spinner_), review_.isSending());
    gtk_widget_set_sensitive(send_, review_.canSend());

    gtk_label_set_text(GTK_LABEL(doneHeading_), review_.doneHeading().c_str());
    gtk_label_set_text(GTK_LABEL(doneDetail_), review_.doneDetail().c_str());
    updating_ = false;
    // Only on a real page change, so ordinary updates do not touch the default button or the
    // focus.
    if (switched) {
        takeDefault();
    }
}

// Safe to call before the view is in a window: it then returns without effect, and the owner calls
// it again after placing the view.
void ReviewView::takeDefault() {
    GtkRoot* root = gtk_widget_get_root(root_.get());
    if (root == nullptr || !GTK_IS_WINDOW(root)) {
        return;
    }
    const bool sent = review_.reviewSent();
    // The window remembers one default widget, so without this Return would still aim at the
    // button of the page now hidden.
    gtk_window_set_default_widget(GTK_WINDOW(root), sent ? doneButton_ : send_);
    // The focused field has just been hidden with the form, so the focus moves to Done. On the
    // form it stays where it is, so that typing is not interrupted.
    if (sent) {
        gtk_widget_grab_focus(doneButton_);
    }
}

} // namespace ostrel
