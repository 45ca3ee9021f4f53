#include "base/GraphicsRenderer.hpp"

#include "base/UnicodeText.hpp"

#include <array>

namespace ostrel::GraphicsRenderer {

bool isSoftwareRasterizer(std::string_view glRenderer) {
    // Mesa names them "llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer" (swrast).
    static constexpr std::array<std::string_view, 4> names{"llvmpipe", "softpipe", "swrast",
                                                           "software rasterizer"};
    const std::string lowered = UnicodeText::asciiLowercased(glRenderer);
    for (const auto name : names) {
        if (lowered.find(name) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> gskRenderer(const Environment& environment,
                                       std::optional<std::string_view> glRenderer) {
    if (environment.contains("GSK_RENDERER") || !glRenderer || !isSoftwareRasterizer(*glRenderer)) {
        return std::nullopt;
    }
    return "cairo";
}

} // namespace ostrel::GraphicsRenderer
