/*
 * Shows a rating as five star images on a GtkRange subclass and turns clicks, keys and changes of
 * the range's value into choices. All three end in choose, which only reports a number through
 * onChoose_; the stars change in setRating alone. setRating also writes the range's value, so
 * showing_ is raised meanwhile to keep that write from coming back as a choice.
 */
#include "gtk/distribution/StarRating.hpp"

#include "base/Localized.hpp"
#include "gtk/platform/GObjectPtr.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace ostrel {

namespace {

constexpr int maximum = 5;
constexpr const char* starMark = "ostrel-star";

std::string starsText(int count) {
    return localized("%1 of 5 stars", std::to_string(count));
}

// A range of the toolkit's without its trough, slider and handling of the pointer and keys: it lays out
// the stars in a row, and keeps the range's value, focus and accessibility.
struct StarRow {
    // Must come first: GObject casts a pointer to this struct straight to GtkRange.
    GtkRange parent;
};
struct StarRowClass {
    GtkRangeClass parentClass;
};

gpointer starRowParentClass = nullptr;

void initStarRow(GtkWidget* widget) {
    // The range's own parts and handlers stay, unused; they are its to free.
    for (GtkWidget* part = gtk_widget_get_first_child(widget); part;
         part = gtk_widget_get_next_sibling(part)) {
        // The box layout skips hidden children, so the range's parts take no room beside the
        // stars.
        gtk_widget_set_visible(part, FALSE);
    }
    const GObjectPtr<GListModel> controllers{gtk_widget_observe_controllers(widget)};
    // This runs before StarRating adds its key controller, so only those the range made for itself
    // are silenced.
    for (guint index = 0; index < g_list_model_get_n_items(controllers.get()); ++index) {
        const GObjectPtr<GtkEventController> controller{
            static_cast<GtkEventController*>(g_list_model_get_item(controllers.get(), index))};
        gtk_event_controller_set_propagation_phase(controller.get(), GTK_PHASE_NONE);
    }
    GtkLayoutManager* layout = gtk_box_layout_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_box_layout_set_spacing(GTK_BOX_LAYOUT(layout), 6);
    gtk_widget_set_layout_manager(widget, layout);
}

// Unparents the stars, which were parented by hand, and leaves unmarked children to GtkRange. The
// next sibling is read first because unparenting cuts the links. A second dispose finds no stars
// and only chains up.
void disposeStarRow(GObject* object) {
    GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object));
    while (child) {
        GtkWidget* next = gtk_widget_get_next_sibling(child);
        if (g_object_get_data(G_OBJECT(child), starMark)) {
            gtk_widget_unparent(child);
        }
        child = next;
    }
    G_OBJECT_CLASS(starRowParentClass)->dispose(object);
}

void initStarRowClass(gpointer rowClass) {
    starRowParentClass = g_type_class_peek_parent(rowClass);
    G_OBJECT_CLASS(rowClass)->dispose = disposeStarRow;
    auto* widgetClass = GTK_WIDGET_CLASS(rowClass);
    // The stars are drawn as the children they are, not as a trough with a slider.
    widgetClass->snapshot = GTK_WIDGET_CLASS(g_type_class_peek(GTK_TYPE_WIDGET))->snapshot;
    gtk_widget_class_set_css_name(widgetClass, "stars");
    gtk_widget_class_set_accessible_role(widgetClass, GTK_ACCESSIBLE_ROLE_SLIDER);
}

GType starRowType() {
    // Static, because a type name can be registered only once per process.
    static const GType type = g_type_register_static_simple(
        GTK_TYPE_RANGE, "OstrelStarRow", sizeof(StarRowClass),
        +[](gpointer rowClass, gpointer) { initStarRowClass(rowClass); }, sizeof(StarRow),
        +[](GTypeInstance* instance, gpointer) { initStarRow(GTK_WIDGET(instance)); }, GTypeFlags{});
    return type;
}

} // namespace

StarRating::StarRating(std::function<void(int)> onChoose)
    : onChoose_(std::move(onChoose)),
      row_(GTK_WIDGET(g_object_ref_sink(g_object_new(starRowType(), nullptr)))) {
    GtkWidget* row = row_.get();
    GtkRange* range = GTK_RANGE(row);
    // The range stops at the upper bound less the page size, so the page size of 0 is what makes 5
    // reachable: 5 - 0 = 5.
    gtk_range_set_adjustment(range, gtk_adjustment_new(0, 0, maximum, 1, 1, 0));
    gtk_range_set_round_digits(range, 0);
    gtk_widget_set_halign(row, GTK_ALIGN_START);
    gtk_widget_set_focusable(row, TRUE);
    gtk_widget_add_css_class(row, "ostrel-stars");
    gtk_accessible_update_property(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   localized("Rating").c_str(), -1);
    for (int value = 1; value <= maximum; ++value) {
        // Not elements of their own for assistive technology: the row speaks for them.
        GtkWidget* star = GTK_WIDGET(
            g_object_new(GTK_TYPE_IMAGE, "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
        // Serves both as the star's number and as the mark disposeStarRow looks for; counting from
        // 1 keeps it from being null.
        g_object_set_data(G_OBJECT(star), starMark, GINT_TO_POINTER(value));
        gtk_image_set_pixel_size(GTK_IMAGE(star), 26);
        gtk_widget_set_tooltip_text(star, starsText(value).c_str());
        GtkGesture* click = gtk_gesture_click_new();
        g_signal_connect(click, "released",
                         G_CALLBACK(+[](GtkGestureClick* gesture, int, double, double, StarRating* self) {
                             GtkWidget* clicked =
                                 gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
                             // The images take no focus, so the row gets it and the arrow keys
                             // work after a click.
                             gtk_widget_grab_focus(self->row_.get());
                             self->choose(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(clicked), starMark)));
                         }),
                         this);
        gtk_widget_add_controller(star, GTK_EVENT_CONTROLLER(click));
        gtk_widget_set_parent(star, row);
        stars_[static_cast<std::size_t>(value - 1)] = star;
    }
    // Before the range's own key bindings, which are switched off anyway.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType modifiers,
                                    StarRating* self) -> gboolean {
                         // Shortcuts with Ctrl, Alt or the like pass on; Caps Lock and Num Lock
                         // are outside the mask, so keypad digits still count.
                         if ((modifiers & gtk_accelerator_get_default_mod_mask()) != 0) {
                             return FALSE;
                         }
                         return self->keyPressed(key);
                     }),
                     this);
    gtk_widget_add_controller(row, keys);
    // What assistive technology sets arrives as the range's new value.
    g_signal_connect(range, "value-changed", G_CALLBACK(+[](GtkRange* changed, StarRating* self) {
                         if (!self->showing_) {
                             // The value may be a fraction: 3.6 becomes 4.
                             self->choose(static_cast<int>(std::lround(gtk_range_get_value(changed))));
                         }
                     }),
                     this);
    // rating_ starts at -1, so 0 passes the check for an unchanged rating and the stars get their
    // first icons.
    setRating(0);
}

// The clamp handles steps past the ends: Right at 5 asks for 6 and reports 5, Left at 0 asks for
// -1 and reports 1. onChoose_ must not be empty.
void StarRating::choose(int rating) {
    onChoose_(std::clamp(rating, 1, maximum));
}

// Steps count from rating_, the rating last shown, not the one last reported. Returning true stops
// the key from travelling further.
bool StarRating::keyPressed(guint key) {
    switch (key) {
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
        choose(rating_ + 1);
        return true;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
        choose(rating_ - 1);
        return true;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
        choose(1);
        return true;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
        choose(maximum);
        return true;
    default:
        break;
    }
    for (int value = 1; value <= maximum; ++value) {
        // Both digit blocks are consecutive, so for value 3 the sums are the codes of 3 and keypad
        // 3. The key 0 is not taken.
        if (key == static_cast<guint>(GDK_KEY_0 + value) || key == static_cast<guint>(GDK_KEY_KP_0 + value)) {
            choose(value);
            return true;
        }
    }
    return false;
}

// Expects 0 to 5: at 3, stars 1 to 3 are filled and 4 and 5 empty.
void StarRating::setRating(int rating) {
    if (rating == rating_) {
        return;
    }
    rating_ = rating;
    showing_ = true;
    gtk_range_set_value(GTK_RANGE(row_.get()), rating);
    showing_ = false;
    for (int value = 1; value <= maximum; ++value) {
        GtkWidget* star = stars_[static_cast<std::size_t>(value - 1)];
        const bool filled = rating >= value;
        gtk_image_set_from_icon_name(GTK_IMAGE(star), filled ? "starred-symbolic" : "non-starred-symbolic");
        // The opposite class may remain from the last rating, and both would apply at once if it
        // stayed.
        gtk_widget_remove_css_class(star, filled ? "ostrel-star-empty" : "ostrel-star-filled");
        gtk_widget_add_css_class(star, filled ? "ostrel-star-filled" : "ostrel-star-empty");
    }
    gtk_accessible_update_property(GTK_ACCESSIBLE(row_.get()), GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT,
                                   starsText(rating).c_str(), -1);
}

} // namespace ostrel
