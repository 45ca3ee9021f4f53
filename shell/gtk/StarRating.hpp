#pragma once

#include "GObjectPtr.hpp"

#include <gtk/gtk.h>

#include <array>
#include <functional>

namespace ostrel {

// Five stars in a row for a rating of 1 to 5 (0 for none chosen): a click on star i chooses i, and the
// keyboard adjusts the row as one slider (arrows, Home, End), which is also how assistive technology
// sees it: one adjustable element labelled "Rating" whose value reads "N of 5 stars".
class StarRating {
public:
    // onChoose learns each rating the user chooses; setRating shows one.
    explicit StarRating(std::function<void(int rating)> onChoose);
    StarRating(const StarRating&) = delete;
    StarRating& operator=(const StarRating&) = delete;

    GtkWidget* widget() const { return row_.get(); }
    void setRating(int rating);

private:
    bool keyPressed(guint key);

    std::function<void(int)> onChoose_;
    GObjectPtr<GtkWidget> row_;
    std::array<GtkWidget*, 5> stars_{};
    int rating_ = -1;
};

} // namespace ostrel
