#pragma once

#include <string_view>

namespace ostrel {

// The application's identifier: the D-Bus application ID, the log subsystem and the prefix of the
// supervisor's queue label.
inline constexpr std::string_view bundleIdentifier = "app.ostrel.Code";

} // namespace ostrel
