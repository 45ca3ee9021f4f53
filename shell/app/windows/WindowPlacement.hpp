#pragma once

#include <optional>

namespace ostrel {

// A point on the desktop in the toolkit's logical pixels, the origin at the top left.
struct ScreenPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// A rectangle on the desktop in the toolkit's logical pixels, the origin at the top left.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};

namespace WindowPlacement {

// Where a window of the given size goes: centred over the main window, shrunk to the work area and
// kept inside it; centred in the work area when the main window is not visible (nothing known of it).
// Nothing without a work area: where the display server places windows itself (Wayland), it does.
std::optional<ScreenRect> over(int width, int height, const std::optional<ScreenRect>& mainWindow,
                               const std::optional<ScreenRect>& workArea);
// Where the main window goes when it first shows: its remembered place, kept inside the work area (a
// screen may have gone since), else centred in the work area. Nothing without a work area.
std::optional<ScreenRect> restored(int width, int height, const std::optional<ScreenPoint>& remembered,
                                   const std::optional<ScreenRect>& workArea);

} // namespace WindowPlacement

} // namespace ostrel
