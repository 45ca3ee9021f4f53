#pragma once

#include <adwaita.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The page's script dialogs and file chooser as the desktop's own dialogs: on the window when it is
// visible, standing alone otherwise. The page waits for the answer; the app does not.
namespace ostrel::PageDialogs {

// The alerts, confirmations and prompts of one view's page. They belong to the page: when its web
// process ends they close, answered as cancelled, so that no stale question stays over the reloaded
// page. Main thread.
class ScriptDialogs {
public:
    ScriptDialogs() = default;
    // Closes what is still open, as cancelled.
    ~ScriptDialogs();
    ScriptDialogs(const ScriptDialogs&) = delete;
    ScriptDialogs& operator=(const ScriptDialogs&) = delete;

    // Shows the dialog on the window; a page that is being left goes without asking (no dialog).
    void answer(WebKitScriptDialog* dialog, GtkWindow* window);
    // Closes every open dialog, answered as cancelled (false for a confirmation, null for a prompt).
    void cancelAll();

private:
    struct Pending;
    static void answered(AdwMessageDialog* alert, const char* response, gpointer pending);

    std::vector<Pending*> open_;
};

// Files only (no folders), several when the page asks for several.
void chooseFiles(WebKitFileChooserRequest* request, GtkWindow* window);

// One folder on this machine (the desktop portal's picker where there is one); done learns its path, or
// nothing when the user cancelled or chose what is no local folder.
void chooseFolder(GtkWindow* window, const std::string& prompt,
                  std::function<void(std::optional<std::string> path)> done);

// An alert with a title and a text and the OK button. Returns at once.
void alert(GtkWindow* window, const std::string& title, const std::string& text);

} // namespace ostrel::PageDialogs
