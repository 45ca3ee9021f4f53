#pragma once

#include "app/distribution/Review.hpp"
#include "gtk/distribution/StarRating.hpp"
#include "gtk/platform/GObjectPtr.hpp"

#include <gtk/gtk.h>

#include <functional>

namespace ostrel {

// What the review window shows over the shared review: the form while the review has not been sent,
// the done view once it has. Follows every change of the model; Return presses the page's default
// button (Send Review, Done). Main thread only.
class ReviewView {
public:
    // close is what Cancel and Done do.
    ReviewView(Review& review, std::function<void()> close);
    ~ReviewView();
    ReviewView(const ReviewView&) = delete;
    ReviewView& operator=(const ReviewView&) = delete;

    GtkWidget* widget() const { return root_.get(); }
    // Makes the shown page's default button the window's.
    void takeDefault();

private:
    GtkWidget* formPage();
    GtkWidget* donePage();
    void update();

    Review& review_;
    std::function<void()> close_;
    StarRating stars_;
    GObjectPtr<GtkWidget> root_;
    // Inside root_.
    GtkWidget* pages_ = nullptr;
    GtkWidget* form_ = nullptr;
    GtkWidget* done_ = nullptr;
    GtkWidget* name_ = nullptr;
    GtkTextBuffer* text_ = nullptr;
    GtkWidget* hint_ = nullptr;
    GtkWidget* counter_ = nullptr;
    GtkWidget* messageRow_ = nullptr;
    GtkWidget* message_ = nullptr;
    GtkWidget* spinner_ = nullptr;
    GtkWidget* send_ = nullptr;
    GtkWidget* doneHeading_ = nullptr;
    GtkWidget* doneDetail_ = nullptr;
    GtkWidget* doneButton_ = nullptr;
    // Set while the view writes the model's values into its fields, so they are not taken as typing.
    bool updating_ = false;
};

} // namespace ostrel
