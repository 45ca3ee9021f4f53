#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

// The app's GtkApplication: libadwaita's, which also hands the desktop's activation token of a second
// start to the first instance, which presents its window with it.
namespace ostrel::ShellApplication {

// A new application (the caller owns the reference); activationToken is this start's own, if the desktop
// gave one.
GtkApplication* make(const std::string& applicationID, const std::optional<std::string>& activationToken);

} // namespace ostrel::ShellApplication
