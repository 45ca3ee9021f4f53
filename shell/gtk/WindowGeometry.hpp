#pragma once

#include "WindowPlacement.hpp"

#include <gtk/gtk.h>

#include <optional>

// Where windows are on the desktop, and moving them, where the display server lets an app know and do
// so: X11. Elsewhere (Wayland) every answer is nothing and nothing moves; the compositor places windows.
namespace ostrel::WindowGeometry {

// The shown window's frame in logical pixels.
std::optional<ScreenRect> frame(GtkWindow* window);
// The work area of the window's monitor, else of the primary monitor.
std::optional<ScreenRect> workArea(GtkWindow* window);
// Sizes the window and moves it to the frame's place; for a window about to be shown.
void place(GtkWindow* window, const ScreenRect& frame);

} // namespace ostrel::WindowGeometry
