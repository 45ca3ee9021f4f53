#pragma once

#include "app/distribution/SelfUpdateProgress.hpp"
#include "base/Localized.hpp"

#include <string>
#include <string_view>

// What the update's progress window shows for a phase: its status line, its bar and its button.
namespace ostrel::SelfUpdateView {

// Looked up in the user's language where it is shown.
inline constexpr const char* heading = localizable("Updating Code");
inline constexpr int width = 380;

struct Bar {
    enum class Kind { hidden, indeterminate, determinate };
    Kind kind = Kind::hidden;
    double fraction = 0; // determinate only, 0 to 1
    bool operator==(const Bar&) const = default;
};

enum class Button {
    none,
    cancel,  // "Cancel", answers Escape, calls the cancel action
    restart, // "Restart Code", the default (Return), calls the quit action
};

struct Content {
    std::string status;
    Bar bar;
    Button button = Button::none;
    bool operator==(const Content&) const = default;
};

Content content(const SelfUpdateProgress::Phase& phase);

std::string buttonTitle(Button button);

} // namespace ostrel::SelfUpdateView
