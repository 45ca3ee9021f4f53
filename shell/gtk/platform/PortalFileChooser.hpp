#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The desktop's file chooser portal (org.freedesktop.portal.FileChooser on the session bus), which shows
// the desktop's own picker: KDE's on KDE, GNOME's on GNOME. GTK 4.8 asks it only inside a sandbox, so the
// app asks it itself wherever one runs.
namespace ostrel::PortalFileChooser {

struct Request {
    std::string title;
    bool directory = false;
    bool multiple = false;
};

// The chosen files' URIs (none when the user cancelled), or nothing when no portal with a file chooser
// runs on the session bus or it failed to ask, and the caller shows GTK's own dialog instead. A portal
// that could be started on demand but does not run is left alone. Main thread; done runs on it.
using Done = std::function<void(std::optional<std::vector<std::string>> uris)>;
void open(GtkWindow* parent, const Request& request, Done done);

} // namespace ostrel::PortalFileChooser
