/*
 * Decides whether a toplevel window is both visible and active, and tells the owner when that
 * answer changes. Signals from the toplevel list and from the windows only restart a timer. When
 * it runs out, the state is worked out afresh and compared with the last one reported, so a change
 * that reverses before then goes unreported.
 */
#include "gtk/windows/InFrontWatch.hpp"

#include "app/runtime/ShellLog.hpp"
#include "gtk/platform/GObjectPtr.hpp"

namespace ostrel {

namespace {

// Long enough for the focus to leave one window and reach the next, short enough to go unnoticed.
constexpr guint settleMilliseconds = 250;

// Set on a window once its handlers are connected, as watchWindows walks the whole list again
// after each change of it.
constexpr const char* watchedMark = "ostrel-in-front-watched";

bool anyWindowInFront(GListModel* toplevels) {
    const guint count = g_list_model_get_n_items(toplevels);
    for (guint index = 0; index < count; ++index) {
        const GObjectPtr<GtkWindow> window{static_cast<GtkWindow*>(g_list_model_get_item(toplevels, index))};
        if (gtk_widget_get_visible(GTK_WIDGET(window.get())) && gtk_window_is_active(window.get())) {
            return true;
        }
    }
    return false;
}

} // namespace

InFrontWatch::InFrontWatch(std::function<void(bool inFront)> changed)
    : changed_(std::move(changed)), toplevels_(gtk_window_get_toplevels()),
      inFront_(anyWindowInFront(toplevels_)) {
    // A new window needs handlers of its own. A removed one may have been the window in front, so
    // the state is looked at again too.
    g_signal_connect(toplevels_, "items-changed",
                     G_CALLBACK(+[](GListModel*, guint, guint, guint, InFrontWatch* self) {
                         self->watchWindows();
                         self->windowChanged();
                     }),
                     this);
    watchWindows();
}

// The timer and the handlers hold a bare pointer to this object, so they go first. Clearing the
// marks lets a later watch connect to the same windows.
InFrontWatch::~InFrontWatch() {
    if (settling_ != 0) {
        g_source_remove(settling_);
    }
    g_signal_handlers_disconnect_by_data(toplevels_, this);
    const guint count = g_list_model_get_n_items(toplevels_);
    for (guint index = 0; index < count; ++index) {
        const GObjectPtr<GObject> window{G_OBJECT(g_list_model_get_item(toplevels_, index))};
        g_signal_handlers_disconnect_by_data(window.get(), this);
        g_object_set_data(window.get(), watchedMark, nullptr);
    }
}

void InFrontWatch::watchWindows() {
    const guint count = g_list_model_get_n_items(toplevels_);
    for (guint index = 0; index < count; ++index) {
        const GObjectPtr<GObject> window{G_OBJECT(g_list_model_get_item(toplevels_, index))};
        if (g_object_get_data(window.get(), watchedMark) == nullptr) {
            g_object_set_data(window.get(), watchedMark, this);
            for (const char* property : {"notify::is-active", "notify::visible"}) {
                g_signal_connect(
                    window.get(), property,
                    G_CALLBACK(+[](GObject*, GParamSpec*, InFrontWatch* self) { self->windowChanged(); }),
                    this);
            }
        }
    }
}

// Each signal starts the wait anew: focus lost at 0 ms and gained by another window at 40 ms is
// judged at 290 ms, and nothing is reported.
void InFrontWatch::windowChanged() {
    if (settling_ != 0) {
        g_source_remove(settling_);
    }
    settling_ = g_timeout_add(
        settleMilliseconds,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<InFrontWatch*>(data);
            // The source ends with this return, so its id must not stay behind for a later
            // g_source_remove.
            self->settling_ = 0;
            self->settle();
            return G_SOURCE_REMOVE;
        },
        this);
}

void InFrontWatch::settle() {
    const bool inFront = anyWindowInFront(toplevels_);
    if (inFront != inFront_) {
        // Stored before the callback, so that inFront() already gives the new state inside it.
        inFront_ = inFront;
        // Notifications depend on it: the log says why one was or was not shown.
        ShellLog::info(inFront ? "the app is in front" : "the app is in the background");
        changed_(inFront);
    }
}

} // namespace ostrel
