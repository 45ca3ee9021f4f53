#pragma once

#include "base/URL.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::ShellPageInfo {

// The settings page's sections, in page order.
inline constexpr std::array<std::string_view, 6> sections{"general", "models",  "data",
                                                          "remote",  "privacy", "about"};

// The name when it is one of sections (exact, case-sensitive).
std::optional<std::string> section(std::optional<std::string_view> name);

// The script that runs before a page's own scripts and tells it that it runs inside the shell:
// window.__ostrelShellInfo = Object.freeze({...});
std::string script(std::string_view version, bool direct);

// http://127.0.0.1:<port>/settings, with "#" and the section when it is a known one. No token.
URL settingsURL(int port, std::optional<std::string_view> section);

} // namespace ostrel::ShellPageInfo
