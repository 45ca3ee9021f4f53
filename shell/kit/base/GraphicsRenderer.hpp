#pragma once

#include "base/Environment.hpp"

#include <string_view>

// How the app's windows and its pages draw.
namespace ostrel::GraphicsRenderer {

// Whether the GL driver that names itself so (its GL_RENDERER string) rasterizes on the CPU: Mesa's
// llvmpipe, softpipe and swrast.
bool isSoftwareRasterizer(std::string_view glRenderer);

// The display server the app draws for.
enum class Display { x11, wayland };

// The variables to set where GL rasterizes on the CPU: GTK's cairo renderer for the windows
// (GSK_RENDERER=cairo), where GTK's GL renderer draws slower and holds far more memory, and, on X11,
// WebKit's CPU painting for the pages (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1), where painting through GL
// costs the web process more than twice the CPU time. Under a Wayland compositor the pages keep WebKit's
// painting: with CPU painting, a busy machine could leave the window unable to take the compositor's
// activation, brought forward but not active. A variable the user has set, to any value, is left out:
// their choice stands. On a real GPU none of them is set, and GTK and WebKit keep their fast defaults.
Environment softwareRenderingVariables(const Environment& environment, Display display);

} // namespace ostrel::GraphicsRenderer
