#pragma once

#include "base/Environment.hpp"

#include <optional>
#include <string>
#include <string_view>

// Which of GTK's renderers draws the app's windows.
namespace ostrel::GraphicsRenderer {

// Whether the GL driver that names itself so (its GL_RENDERER string) rasterizes on the CPU: Mesa's
// llvmpipe, softpipe and swrast.
bool isSoftwareRasterizer(std::string_view glRenderer);

// The value for GSK_RENDERER on a display whose GL driver names itself glRenderer (none when it offers
// no GL): "cairo" on a software rasterizer, where GTK's GL renderer draws slower than cairo and holds
// far more memory; none on a real GPU, where GTK's default is the fast one. None too when the user has
// set GSK_RENDERER, to any value: their choice stands.
std::optional<std::string> gskRenderer(const Environment& environment,
                                       std::optional<std::string_view> glRenderer);

} // namespace ostrel::GraphicsRenderer
