#pragma once

#include "app/distribution/Review.hpp"
#include "app/distribution/ReviewWindow.hpp"
#include "gtk/distribution/ReviewView.hpp"
#include "gtk/platform/GObjectPtr.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace ostrel {

// The review window on GTK: "Write a Review", sized to its view, neither resizable nor closed for good
// (closing hides it, so what was typed stays), over the main window. Escape closes it like Cancel.
class GtkReviewWindow final : public ReviewWindow {
public:
    // parent gives the window to stand over, if there is one when the window is made.
    GtkReviewWindow(GtkApplication* application, std::shared_ptr<Review> review,
                    std::function<GtkWindow*()> parent);
    ~GtkReviewWindow() override;

    void show() override;
    // Nothing until the first show().
    GtkWindow* window() const { return window_; }

private:
    void make();

    GtkApplication* application_;
    std::shared_ptr<Review> review_;
    std::function<GtkWindow*()> parent_;
    GtkWindow* window_ = nullptr;
    std::unique_ptr<ReviewView> view_;
};

} // namespace ostrel
