#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

// The page's script dialogs and file chooser as the desktop's own dialogs: on the window when it is
// visible, standing alone otherwise. The page waits for the answer; the app does not.
namespace ostrel::PageDialogs {

// alert, confirm and prompt; a page that is being left goes without asking (no dialog).
void answer(WebKitScriptDialog* dialog, GtkWindow* window);

// Files only (no folders), several when the page asks for several.
void chooseFiles(WebKitFileChooserRequest* request, GtkWindow* window);

} // namespace ostrel::PageDialogs
