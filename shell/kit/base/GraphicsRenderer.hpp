#pragma once

#include "base/Environment.hpp"

#include <string_view>

// How the app's windows and its pages draw.
namespace ostrel::GraphicsRenderer {

// Whether the GL driver that names itself so (its GL_RENDERER string) rasterizes on the CPU: Mesa's
// llvmpipe, softpipe and swrast.
bool isSoftwareRasterizer(std::string_view glRenderer);

// The variables to set where GL rasterizes on the CPU: GTK's cairo renderer for the windows
// (GSK_RENDERER=cairo), where GTK's GL renderer draws slower and holds far more memory, and WebKit's CPU
// painting for the pages (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1), where painting through GL costs the web
// process more than twice the CPU time. A variable the user has set, to any value, is left out: their
// choice stands. On a real GPU none of them is set, and GTK and WebKit keep their fast defaults.
Environment softwareRenderingVariables(const Environment& environment);

} // namespace ostrel::GraphicsRenderer
