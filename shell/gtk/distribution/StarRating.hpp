#pragma once

#include "gtk/platform/GObjectPtr.hpp"

#include <gtk/gtk.h>

#include <array>
#include <functional>

namespace ostrel {

// Five stars in a row for a rating of 1 to 5 (0 for none chosen). The row takes the keyboard focus
// itself, as one control: Left and Right (Down and Up) step the rating, Home and End choose 1 and 5, the
// keys 1 to 5 choose that many stars, and a click on star i chooses i. Assistive technology sees one
// slider labelled "Rating" whose value reads "N of 5 stars" and can set it: the row is a range of the
// toolkit's, which is what the accessibility interface can set on this GTK.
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
    void choose(int rating);

    std::function<void(int)> onChoose_;
    GObjectPtr<GtkWidget> row_;
    std::array<GtkWidget*, 5> stars_{};
    int rating_ = -1;
    // While the row shows a rating it was given, its value changes are not the user's choice.
    bool showing_ = false;
};

} // namespace ostrel
