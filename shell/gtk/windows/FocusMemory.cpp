#include "gtk/windows/FocusMemory.hpp"

namespace ostrel {

namespace {

constexpr const char* lastFocusKey = "ostrel-last-focus";

bool isInMenu(GtkWidget* widget) {
    return gtk_widget_get_ancestor(widget, GTK_TYPE_POPOVER) != nullptr ||
           gtk_widget_get_ancestor(widget, GTK_TYPE_POPOVER_MENU_BAR) != nullptr;
}

} // namespace

FocusMemory::FocusMemory(GtkApplication* application) : application_(application) {
    g_signal_connect(
        application_, "window-added",
        G_CALLBACK(+[](GtkApplication*, GtkWindow* window, FocusMemory* self) { self->watch(window); }),
        this);
    for (GList* window = gtk_application_get_windows(application_); window; window = window->next) {
        watch(GTK_WINDOW(window->data));
    }
}

FocusMemory::~FocusMemory() {
    g_signal_handlers_disconnect_by_data(application_, this);
    for (GList* window = gtk_application_get_windows(application_); window; window = window->next) {
        g_signal_handlers_disconnect_by_func(window->data, reinterpret_cast<gpointer>(&focusChanged),
                                             nullptr);
    }
}

void FocusMemory::watch(GtkWindow* window) {
    g_signal_connect(window, "notify::focus-widget", G_CALLBACK(&focusChanged), nullptr);
    focusChanged(window, nullptr, nullptr);
}

void FocusMemory::focusChanged(GtkWindow* window, GParamSpec*, gpointer) {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
    if (focus == nullptr || isInMenu(focus)) {
        return;
    }
    auto* last = g_new0(GWeakRef, 1);
    g_weak_ref_init(last, focus);
    g_object_set_data_full(
        G_OBJECT(window), lastFocusKey, last, +[](gpointer data) {
            g_weak_ref_clear(static_cast<GWeakRef*>(data));
            g_free(data);
        });
}

GtkWidget* FocusMemory::lastFocus(GtkWindow* window) const {
    auto* last = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(window), lastFocusKey));
    if (last == nullptr) {
        return nullptr;
    }
    GObject* widget = static_cast<GObject*>(g_weak_ref_get(last));
    if (widget == nullptr) {
        return nullptr;
    }
    // The window holds the widget for as long as it shows it; the caller uses it at once.
    g_object_unref(widget);
    return GTK_WIDGET(widget);
}

} // namespace ostrel
