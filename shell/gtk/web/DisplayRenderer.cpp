#include "gtk/web/DisplayRenderer.hpp"

#include "app/runtime/ShellLog.hpp"
#include "base/GraphicsRenderer.hpp"
#include "gtk/platform/GObjectPtr.hpp"

#include <epoxy/gl.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace ostrel::DisplayRenderer {

namespace {

// Whether the kernel offers a graphics device: a DRM node (/dev/dri) or NVIDIA's own driver. Without
// one, whatever GL there is rasterizes on the CPU, and asking it costs loading and starting it.
bool hasGraphicsDevice() {
    // A folder that cannot be read counts as a device: the driver is then asked.
    std::error_code error;
    const bool drm =
        std::filesystem::exists("/dev/dri", error) && !std::filesystem::is_empty("/dev/dri", error);
    return drm || std::filesystem::exists("/dev/nvidiactl", error);
}

// The GL driver's name for itself, from a context of the display's own GL; none when the display offers
// no GL.
std::optional<std::string> glRendererName(GdkDisplay* display) {
    // Why there is no GL makes no difference here.
    const GObjectPtr<GdkGLContext> context{gdk_display_create_gl_context(display, nullptr)};
    if (!context || !gdk_gl_context_realize(context.get(), nullptr)) {
        return std::nullopt;
    }
    gdk_gl_context_make_current(context.get());
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::optional<std::string> result = name ? std::optional<std::string>(name) : std::nullopt;
    gdk_gl_context_clear_current();
    return result;
}

// Why GL rasterizes on the CPU here, or none when it does not (or there is no GL).
std::optional<std::string> softwareRasterizerReason(GdkDisplay* display) {
    if (!hasGraphicsDevice()) {
        return "the machine has no graphics device";
    }
    if (const auto name = glRendererName(display); name && GraphicsRenderer::isSoftwareRasterizer(*name)) {
        return "the GL driver (" + *name + ") renders on the CPU";
    }
    return std::nullopt;
}

} // namespace

void choose(GdkDisplay* display) {
    const auto variables = GraphicsRenderer::softwareRenderingVariables(currentEnvironment());
    if (variables.empty()) {
        return; // the user's choice, and no need to ask the driver
    }
    const auto reason = softwareRasterizerReason(display);
    if (!reason) {
        return;
    }
    std::string set;
    for (const auto& [name, value] : variables) {
        g_setenv(name.c_str(), value.c_str(), TRUE);
        set += (set.empty() ? "" : " ") + name + "=" + value;
    }
    ShellLog::info("set " + set + ": " + *reason);
}

} // namespace ostrel::DisplayRenderer
