/*
 * Places a window centred over the main window, or on the work area if there is none, shrunk and
 * moved to stay inside that area.
 */
#include "WindowPlacement.hpp"

#include <algorithm>

namespace ostrel::WindowPlacement {

std::optional<ScreenRect> over(int width, int height, const std::optional<ScreenRect>& mainWindow,
                               const std::optional<ScreenRect>& workArea) {
    if (!workArea) {
        return std::nullopt;
    }
    const ScreenRect& area = *workArea;
    const ScreenRect& centre = mainWindow.value_or(area);
    const int w = std::min(width, area.width);
    const int h = std::min(height, area.height);
    const int x = centre.x + centre.width / 2 - w / 2;
    const int y = centre.y + centre.height / 2 - h / 2;
    // On a 1920 wide area at 0, a main window at 1500, 400 wide, puts an 800 wide one at 1300,
    // pulled back to 1120.
    return ScreenRect{std::max(area.x, std::min(x, area.x + area.width - w)),
                      std::max(area.y, std::min(y, area.y + area.height - h)), w, h};
}

} // namespace ostrel::WindowPlacement
