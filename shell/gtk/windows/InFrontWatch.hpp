#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace ostrel {

// Whether the app is in front: one of its windows is shown and has the desktop's focus. Every window of
// the process counts (the main window, the settings window, the app's dialogs); a hidden window does not,
// although GTK leaves the window that had the focus "active" when it hides. Changes are reported once
// they have settled, so that the focus passing from one of the app's windows to another is no change.
// Main thread only.
class InFrontWatch {
public:
    explicit InFrontWatch(std::function<void(bool inFront)> changed);
    ~InFrontWatch();
    InFrontWatch(const InFrontWatch&) = delete;
    InFrontWatch& operator=(const InFrontWatch&) = delete;

    // The state last reported (at first, the state when the watch was made).
    bool inFront() const { return inFront_; }

private:
    void watchWindows();
    void windowChanged();
    void settle();

    std::function<void(bool)> changed_;
    GListModel* toplevels_;
    bool inFront_;
    guint settling_ = 0;
};

} // namespace ostrel
