#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace ostrel {

// An entry of a web view's context menu as the trimming rule sees it: the engine's own actions that
// the shell never offers, a separator, or anything else (Copy, Paste, Look Up, ...).
enum class ContextMenuEntry {
    reload,
    goBack,
    goForward,
    openLinkInNewWindow,
    downloadLinkedFile,
    openImageInNewWindow,
    downloadImage,
    openFrameInNewWindow,
    openMediaInNewWindow,
    downloadMedia,
    inspectElement,
    separator,
    other,
};

namespace ContextMenuTrim {

// The positions of the entries that stay, in order: every named engine action goes (the page lives
// inside the app: reloading it, history moves, new windows, downloads and the inspector belong
// to a browser), then the separators at either end, then every separator that directly follows another.
std::vector<std::size_t> kept(std::span<const ContextMenuEntry> menu);

} // namespace ContextMenuTrim

} // namespace ostrel
