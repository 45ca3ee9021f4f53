/*
 * Draws a row of star images and reports the rating a user picks by click or key. A choice only
 * goes out through onChoose_; neither input changes rating_ or the images. The owner has to answer
 * with setRating, which updates the stars and the accessible value together and does not call
 * back.
 */
#include "StarRating.hpp"

#include "base/Localized.hpp"

#include <algorithm>
#include <string>

namespace ostrel {

namespace {

// Tied to the size of stars_ and to the 5 written in the text below; change them together.
constexpr int maximum = 5;

std::string starsText(int count) {
    return localized("%1 of 5 stars", std::to_string(count));
}

} // namespace

// g_object_ref_sink turns the new box's floating reference into a real one for row_, so the row
// lives on even while it has no parent. The signal handlers get a bare pointer to this object.
StarRating::StarRating(std::function<void(int)> onChoose)
    : onChoose_(std::move(onChoose)),
      // The role is fixed when the widget is made: a slider, one element for the whole row.
      row_(GTK_WIDGET(
          g_object_ref_sink(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_HORIZONTAL, "spacing",
                                         6, "accessible-role", GTK_ACCESSIBLE_ROLE_SLIDER, nullptr)))) {
    GtkWidget* row = row_.get();
    gtk_widget_set_halign(row, GTK_ALIGN_START);
    gtk_widget_set_focusable(row, TRUE);
    gtk_widget_add_css_class(row, "ostrel-stars");
    // The lowest value is 0, for no rating yet, although the user can choose no less than 1.
    gtk_accessible_update_property(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   localized("Rating").c_str(), GTK_ACCESSIBLE_PROPERTY_VALUE_MIN, 0.0,
                                   GTK_ACCESSIBLE_PROPERTY_VALUE_MAX, static_cast<double>(maximum), -1);
    for (int value = 1; value <= maximum; ++value) {
        // Not elements of their own for assistive technology: the row speaks for them.
        GtkWidget* star = GTK_WIDGET(
            g_object_new(GTK_TYPE_IMAGE, "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
        gtk_image_set_pixel_size(GTK_IMAGE(star), 26);
        gtk_widget_set_tooltip_text(star, starsText(value).c_str());
        GtkGesture* click = gtk_gesture_click_new();
        // The handler is a plain function that captures nothing, so the gesture itself carries its
        // star's number.
        g_object_set_data(G_OBJECT(click), "ostrel-star", GINT_TO_POINTER(value));
        g_signal_connect(click, "released",
                         G_CALLBACK(+[](GtkGestureClick* gesture, int, double, double, StarRating* self) {
                             // With the focus on the row, the arrow keys work right after a click.
                             gtk_widget_grab_focus(self->row_.get());
                             self->onChoose_(
                                 GPOINTER_TO_INT(g_object_get_data(G_OBJECT(gesture), "ostrel-star")));
                         }),
                         this);
        gtk_widget_add_controller(star, GTK_EVENT_CONTROLLER(click));
        gtk_box_append(GTK_BOX(row), star);
        stars_[static_cast<std::size_t>(value - 1)] = star;
    }
    GtkEventController* keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType modifiers,
                                    StarRating* self) -> gboolean {
                         // Combinations such as Control+Right are left to others. Caps Lock and
                         // Num Lock are not in this mask, so they don't stop the keys.
                         if ((modifiers & gtk_accelerator_get_default_mod_mask()) != 0) {
                             return FALSE;
                         }
                         return self->keyPressed(key);
                     }),
                     this);
    gtk_widget_add_controller(row, keys);
    // rating_ starts at -1, so this call passes the check for an unchanged rating and draws five
    // empty stars.
    setRating(0);
}

// Returns true for a key it used, which stops GTK from passing it on. At the ends the choice is
// still reported: Right at 5 gives 5 again, and both Left and Right at 0 give 1.
bool StarRating::keyPressed(guint key) {
    switch (key) {
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
        onChoose_(std::min(rating_ + 1, maximum));
        return true;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
        onChoose_(std::max(rating_ - 1, 1));
        return true;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
        onChoose_(1);
        return true;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
        onChoose_(maximum);
        return true;
    default:
        return false;
    }
}

// Takes the rating as it is, without clamping.
void StarRating::setRating(int rating) {
    if (rating == rating_) {
        return;
    }
    rating_ = rating;
    for (int value = 1; value <= maximum; ++value) {
        GtkWidget* star = stars_[static_cast<std::size_t>(value - 1)];
        // A rating of 3 fills stars 1 to 3 and leaves 4 and 5 empty.
        const bool filled = rating >= value;
        gtk_image_set_from_icon_name(GTK_IMAGE(star), filled ? "starred-symbolic" : "non-starred-symbolic");
        // The opposite class goes first, so a star never carries both; removing one it lacks does
        // nothing.
        gtk_widget_remove_css_class(star, filled ? "ostrel-star-empty" : "ostrel-star-filled");
        gtk_widget_add_css_class(star, filled ? "ostrel-star-filled" : "ostrel-star-empty");
    }
    gtk_accessible_update_property(GTK_ACCESSIBLE(row_.get()), GTK_ACCESSIBLE_PROPERTY_VALUE_NOW,
                                   static_cast<double>(rating), GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT,
                                   starsText(rating).c_str(), -1);
}

} // namespace ostrel
