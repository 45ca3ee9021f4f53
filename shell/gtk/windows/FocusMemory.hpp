#pragma once

#include <gtk/gtk.h>

namespace ostrel {

// The widget that had the focus of each of the application's windows last outside its menus. While a
// menu is open, its popover or the menu bar holds the focus; a command chosen there is meant for the
// widget before them, and the focus goes back there afterwards. Main thread only.
class FocusMemory {
public:
    explicit FocusMemory(GtkApplication* application);
    ~FocusMemory();
    FocusMemory(const FocusMemory&) = delete;
    FocusMemory& operator=(const FocusMemory&) = delete;

    // Nothing when the window never had such a focus, or the widget has gone since.
    GtkWidget* lastFocus(GtkWindow* window) const;

private:
    void watch(GtkWindow* window);
    static void focusChanged(GtkWindow* window, GParamSpec*, gpointer);

    GtkApplication* application_;
};

} // namespace ostrel
