#pragma once

#include "app/distribution/SelfUpdate.hpp"
#include "gtk/platform/GObjectPtr.hpp"

#include <gtk/gtk.h>

namespace ostrel {

// The small floating window of an in-place update: the app's icon, "Updating Code" and the status line,
// the progress bar, and the phase's one button. It floats above the main window, has no title and no
// close button (Cancel is the way out while there is one), and moves when its background is dragged.
// Closed by the window manager it cancels as Cancel does, or stays while there is nothing to cancel; a
// new phase brings it back when it was minimised.
class SelfUpdateWindow final : public SelfUpdate::Window {
public:
    SelfUpdateWindow(SelfUpdate::Actions actions, GtkWindow* parent);
    ~SelfUpdateWindow() override;
    SelfUpdateWindow(const SelfUpdateWindow&) = delete;
    SelfUpdateWindow& operator=(const SelfUpdateWindow&) = delete;

    void show(const SelfUpdateView::Content& content) override;
    void bringToFront() override;

    GtkWindow* window() const { return window_.get(); }

private:
    void buttonClicked();
    bool cancelIfCancellable();
    void setPulsing(bool pulsing);
    bool isOutOfSight() const;

    SelfUpdate::Actions actions_;
    SelfUpdateView::Button button_ = SelfUpdateView::Button::none;
    GObjectPtr<GtkWindow> window_;
    GtkWidget* status_ = nullptr;
    GtkWidget* bar_ = nullptr;
    GtkWidget* buttonWidget_ = nullptr;
    guint pulse_ = 0;
};

} // namespace ostrel
