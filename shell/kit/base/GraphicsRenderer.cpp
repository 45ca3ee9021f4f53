/*
 * Recognizes software GL drivers by name and chooses the variables that steer GTK and WebKit away
 * from GL; it returns them without changing any environment.
 */
#include "base/GraphicsRenderer.hpp"

#include "base/UnicodeText.hpp"

#include <array>

namespace ostrel::GraphicsRenderer {

bool isSoftwareRasterizer(std::string_view glRenderer) {
    // Mesa names them "llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer" (swrast).
    static constexpr std::array<std::string_view, 4> names{"llvmpipe", "softpipe", "swrast",
                                                           "software rasterizer"};
    // Only the driver's text is lowered, so the entries of the table must be lower case
    // themselves.
    const std::string lowered = UnicodeText::asciiLowercased(glRenderer);
    for (const auto name : names) {
        if (lowered.find(name) != std::string::npos) {
            return true;
        }
    }
    return false;
}

Environment softwareRenderingVariables(const Environment& environment) {
    Environment variables;
    for (const auto& [name, value] :
         {std::pair{"GSK_RENDERER", "cairo"}, std::pair{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}}) {
        // Presence alone counts here, so a variable set to an empty value is respected too, unlike
        // in setValue().
        if (!environment.contains(name)) {
            variables.emplace(name, value);
        }
    }
    return variables;
}

} // namespace ostrel::GraphicsRenderer
