#include "gtk/web/DisplayRenderer.hpp"

#include "app/runtime/ShellLog.hpp"
#include "base/GraphicsRenderer.hpp"
#include "gtk/platform/GObjectPtr.hpp"

#include <epoxy/gl.h>

#include <optional>
#include <string>

namespace ostrel::DisplayRenderer {

namespace {

// The GL driver's name for itself, from a context of the display's own GL, which GTK's GL renderer
// would make anyway; none when the display offers no GL.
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

} // namespace

void choose(GdkDisplay* display) {
    const Environment environment = currentEnvironment();
    if (environment.contains("GSK_RENDERER")) {
        return; // the user's choice, and no need to ask the driver
    }
    const auto glRenderer = glRendererName(display);
    if (const auto renderer = GraphicsRenderer::gskRenderer(environment, glRenderer)) {
        g_setenv("GSK_RENDERER", renderer->c_str(), TRUE);
        ShellLog::info("drawing with " + *renderer + ": the GL driver (" + *glRenderer +
                       ") renders on the CPU");
    }
}

} // namespace ostrel::DisplayRenderer
