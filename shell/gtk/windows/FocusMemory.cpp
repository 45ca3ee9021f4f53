/*
 * Keeps, for the application's windows, a record of the widget focused last outside a menu.
 * watch() connects a window, whether it was there at construction or came later, and
 * focusChanged() stores a weak reference as data on that window, where lastFocus() looks it up. As
 * the record hangs on the window, it goes when the window goes.
 */
#include "gtk/windows/FocusMemory.hpp"

#include "gtk/platform/GObjectPtr.hpp"

namespace ostrel {

namespace {

constexpr const char* lastFocusKey = "ostrel-last-focus";

// A weak reference to the widget that had the focus last, kept on its window.
struct LastFocus {
    explicit LastFocus(GtkWidget* widget) { g_weak_ref_init(&ref, widget); }
    ~LastFocus() { g_weak_ref_clear(&ref); }
    // GLib remembers the address of an initialized GWeakRef, so the struct must stay where it was
    // made.
    LastFocus(const LastFocus&) = delete;
    LastFocus& operator=(const LastFocus&) = delete;
    GWeakRef ref;
};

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
        // Windows can outlive this object. The function and the null data are those that watch()
        // connected with.
        g_signal_handlers_disconnect_by_func(window->data, reinterpret_cast<gpointer>(&focusChanged),
                                             nullptr);
    }
}

void FocusMemory::watch(GtkWindow* window) {
    g_signal_connect(window, "notify::focus-widget", G_CALLBACK(&focusChanged), nullptr);
    // The window may have a focus already, which no notification would announce.
    focusChanged(window, nullptr, nullptr);
}

void FocusMemory::focusChanged(GtkWindow* window, GParamSpec*, gpointer) {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
    // Leaving early keeps the older record, which is what a command chosen in a menu needs.
    if (focus == nullptr || isInMenu(focus)) {
        return;
    }
    // Setting the key again deletes the previous record through its destroy function.
    g_object_set_data_full(
        G_OBJECT(window), lastFocusKey, new LastFocus(focus),
        +[](gpointer last) { delete static_cast<LastFocus*>(last); });
}

GtkWidget* FocusMemory::lastFocus(GtkWindow* window) const {
    auto* last = static_cast<LastFocus*>(g_object_get_data(G_OBJECT(window), lastFocusKey));
    if (last == nullptr) {
        return nullptr;
    }
    // The window holds the widget for as long as it shows it; the caller uses it at once.
    const GObjectPtr<GtkWidget> widget{static_cast<GtkWidget*>(g_weak_ref_get(&last->ref))};
    return widget.get();
}

} // namespace ostrel
