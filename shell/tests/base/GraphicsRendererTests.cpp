#include "base/GraphicsRenderer.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

TEST(GraphicsRenderer, CairoOnlyOnASoftwareRasterizerAndNeverOverTheUsersChoice) {
    const std::optional<std::string> cairo = "cairo";
    struct Case {
        const char* name;
        Environment environment;
        std::optional<std::string_view> glRenderer;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"llvmpipe", {}, "llvmpipe (LLVM 15.0.6, 256 bits)", cairo},
        {"softpipe", {}, "softpipe", cairo},
        {"swrast", {}, "Mesa Software Rasterizer", cairo},
        {"swrast by its driver name", {}, "SWRAST", cairo},
        {"an Intel GPU", {}, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", std::nullopt},
        {"an AMD GPU", {}, "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", std::nullopt},
        {"NVIDIA's driver", {}, "NVIDIA GeForce RTX 3060/PCIe/SSE2", std::nullopt},
        {"a virtual GPU", {}, "virgl (Mesa Intel(R) UHD Graphics 620)", std::nullopt},
        {"no GL", {}, std::nullopt, std::nullopt},
        {"the user's GL renderer",
         {{"GSK_RENDERER", "gl"}},
         "llvmpipe (LLVM 15.0.6, 256 bits)",
         std::nullopt},
        {"the user's empty choice", {{"GSK_RENDERER", ""}}, "llvmpipe (LLVM 15.0.6, 256 bits)", std::nullopt},
        {"other variables", {{"GDK_BACKEND", "x11"}}, "llvmpipe (LLVM 15.0.6, 256 bits)", cairo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GraphicsRenderer::gskRenderer(c.environment, c.glRenderer), c.expected);
    }
}

} // namespace
