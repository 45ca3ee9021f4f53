/*
 * Works out window positions with plain integer arithmetic and no call to the toolkit. Both public
 * functions give up without a work area and otherwise end in keptInside(). With no remembered
 * place, restored() goes through over() as if there were no main window.
 */
#include "app/windows/WindowPlacement.hpp"

#include <algorithm>

namespace ostrel::WindowPlacement {

namespace {

// The rectangle shrunk to the area and moved inside it.
ScreenRect keptInside(const ScreenRect& rect, const ScreenRect& area) {
    const int w = std::min(rect.width, area.width);
    const int h = std::min(rect.height, area.height);
    // The size is cut first, so area.width - w is never negative. A window 1280 wide remembered at
    // x 1500, in an area from 0 to 1920, moves to 640.
    return ScreenRect{std::max(area.x, std::min(rect.x, area.x + area.width - w)),
                      std::max(area.y, std::min(rect.y, area.y + area.height - h)), w, h};
}

ScreenRect centred(int width, int height, const ScreenRect& centre) {
    return {centre.x + centre.width / 2 - width / 2, centre.y + centre.height / 2 - height / 2, width,
            height};
}

} // namespace

std::optional<ScreenRect> over(int width, int height, const std::optional<ScreenRect>& mainWindow,
                               const std::optional<ScreenRect>& workArea) {
    if (!workArea) {
        return std::nullopt;
    }
    const int w = std::min(width, workArea->width);
    const int h = std::min(height, workArea->height);
    return keptInside(centred(w, h, mainWindow.value_or(*workArea)), *workArea);
}

std::optional<ScreenRect> restored(int width, int height, const std::optional<ScreenPoint>& remembered,
                                   const std::optional<ScreenRect>& workArea) {
    if (!workArea) {
        return std::nullopt;
    }
    if (!remembered) {
        return over(width, height, std::nullopt, workArea);
    }
    return keptInside({remembered->x, remembered->y, width, height}, *workArea);
}

} // namespace ostrel::WindowPlacement
