#pragma once

#include "base/Environment.hpp"

#include <optional>
#include <string>

// The token with which the desktop lets an app bring its window to the front: the notification service
// hands one over with a click, and a launcher gives one to the process it starts (XDG_ACTIVATION_TOKEN
// under Wayland, DESKTOP_STARTUP_ID under X11). Desktops that guard the focus (Wayland compositors, and
// X11 window managers against focus stealing) raise a window only with it.
namespace ostrel::ActivationToken {

// The token this process was started with, if any.
std::optional<std::string> fromEnvironment(const Environment& environment);
// The next window the app presents goes to the front under this token.
void use(const std::string& token);

} // namespace ostrel::ActivationToken
