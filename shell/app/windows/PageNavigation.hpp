#pragma once

#include "base/URL.hpp"

#include <optional>

namespace ostrel {

// A navigation or new-window request of a page, as the engine reports it.
struct PageNavigation {
    std::optional<URL> url;
    // The engine's view of the target frame; a navigation without one counts as the main frame's.
    bool isMainFrame = true;
    // The activation of a link, not a script, form, reload or history move.
    bool isLinkClick = false;
};

} // namespace ostrel
