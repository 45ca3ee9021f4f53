#pragma once

#include "app/windows/WindowPlacement.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The main window's size, state and place as remembered between runs, kept as text under the setting
// "OstrelCodeMainWindow": "1280 820", "1280 820 maximized", or with the place of its top left corner on
// the desktop "1280 820 at 100 80". The place is known and restored only where the display server lets
// an app do so (X11); under Wayland the compositor places windows.
struct WindowFrame {
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 820;
    static constexpr int minimumWidth = 720;
    static constexpr int minimumHeight = 480;

    int width = defaultWidth;
    int height = defaultHeight;
    bool maximized = false;
    std::optional<ScreenPoint> place = std::nullopt;

    bool operator==(const WindowFrame&) const = default;

    std::string text() const;
    // Nothing for text that is not a frame. A size below the minimum is raised to it; one beyond
    // any screen (32768) is refused, and so is a place farther than that from the desktop's origin.
    static std::optional<WindowFrame> parse(std::string_view text);
};

} // namespace ostrel
