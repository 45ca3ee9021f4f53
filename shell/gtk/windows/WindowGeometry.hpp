#pragma once

#include "app/windows/WindowPlacement.hpp"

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
// Moves the window's top left corner to the point once the window shows, or at once when it shows
// already. A window manager is asked to (it places new windows itself), with the point as the window's
// own corner, not its frame's.
void moveOnceShown(GtkWindow* window, ScreenPoint point);
// Calls moved (with data) each time the window has moved or changed its size on the desktop; the
// handler's ID, for stopWatchingMoves, or 0 where nothing tells (not X11).
gulong watchMoves(GtkWindow* window, void (*moved)(gpointer data), gpointer data);
void stopWatchingMoves(GtkWindow* window, gulong handler);

} // namespace ostrel::WindowGeometry
