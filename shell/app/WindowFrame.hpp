#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The main window's size and state as remembered between runs, kept as text under the setting
// "OstrelCodeMainWindow": "1280 820", or "1280 820 maximized". Not its place: X11 and Wayland leave
// placement to the window manager.
struct WindowFrame {
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 820;
    static constexpr int minimumWidth = 720;
    static constexpr int minimumHeight = 480;

    int width = defaultWidth;
    int height = defaultHeight;
    bool maximized = false;

    bool operator==(const WindowFrame&) const = default;

    std::string text() const;
    // Nothing for text that is not a frame. A size below the minimum is raised to it; one beyond
    // any screen (32768) is refused.
    static std::optional<WindowFrame> parse(std::string_view text);
};

} // namespace ostrel
