#include "base/GraphicsRenderer.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

TEST(GraphicsRenderer, SoftwareRasterizersAreToldFromGPUs) {
    struct Case {
        const char* glRenderer;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa Software Rasterizer", true},
        {"SWRAST", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (Mesa Intel(R) UHD Graphics 620)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.glRenderer);
        EXPECT_EQ(GraphicsRenderer::isSoftwareRasterizer(c.glRenderer), c.software);
    }
}

TEST(GraphicsRenderer, CPUDrawingNeverOverTheUsersChoice) {
    const std::pair<std::string, std::string> cairo{"GSK_RENDERER", "cairo"};
    const std::pair<std::string, std::string> cpuPainting{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"};
    struct Case {
        const char* name;
        Environment environment;
        Environment expected;
    };
    const Case cases[] = {
        {"nothing set", {}, {cairo, cpuPainting}},
        {"other variables", {{"GDK_BACKEND", "x11"}}, {cairo, cpuPainting}},
        {"the user's GL renderer", {{"GSK_RENDERER", "gl"}}, {cpuPainting}},
        {"the user's empty renderer", {{"GSK_RENDERER", ""}}, {cpuPainting}},
        {"the user's painting", {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}}, {cairo}},
        {"both the user's", {{"GSK_RENDERER", "ngl"}, {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GraphicsRenderer::softwareRenderingVariables(c.environment), c.expected);
    }
}

} // namespace
