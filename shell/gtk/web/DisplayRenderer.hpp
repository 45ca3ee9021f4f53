#pragma once

#include <gtk/gtk.h>

// GTK's renderer for the app's windows, chosen from the display's GL driver.
namespace ostrel::DisplayRenderer {

// Sets GSK_RENDERER as GraphicsRenderer::gskRenderer decides for the display's GL driver, and logs a
// choice it makes. Main thread, before the first window is shown: GTK reads the variable once, when it
// makes its first renderer.
void choose(GdkDisplay* display);

} // namespace ostrel::DisplayRenderer
