#pragma once

#include <gtk/gtk.h>

// How the app's windows and pages draw, chosen from the display's GL driver.
namespace ostrel::DisplayRenderer {

// Sets the variables of GraphicsRenderer::softwareRenderingVariables where GL rasterizes on the CPU, and
// logs those it sets. Main thread, before the first window is shown and the first web process starts:
// GTK reads its variable when it makes its first renderer, a web process reads WebKit's as it starts.
void choose(GdkDisplay* display);

} // namespace ostrel::DisplayRenderer
