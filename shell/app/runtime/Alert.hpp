#pragma once

#include "base/Localized.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// A modal alert as the app decides it: texts, buttons in order, which one Return and which one Escape
// answer. How it is drawn is the toolkit's business.
struct Alert {
    // A critical alert carries a warning sign with this text beside its message; its default button
    // stays the suggested answer.
    enum class Style { standard, critical };
    static constexpr const char* criticalMark = localizable("Critical update");

    Style style = Style::standard;
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons;
    std::size_t defaultButton = 0;
    // The button that Escape (or closing the alert) answers; nothing when only a button does.
    std::optional<std::size_t> cancelButton;

    bool operator==(const Alert&) const = default;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Main thread. Brings the app to the front, shows the alert modally over the main window and calls
    // answered on the main thread with the index of the button chosen.
    virtual void show(const Alert& alert, std::function<void(std::size_t button)> answered) = 0;
};

} // namespace ostrel
