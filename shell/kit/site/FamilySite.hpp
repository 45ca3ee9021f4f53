#pragma once

#include "base/Environment.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

// Links into the maker's site. Every web link is the site root followed by a relative path.
namespace ostrel::FamilySite {

// The app's folder on the site and its name in the site's services.
inline constexpr std::string_view product = "code";
// The platform named to the site's services.
inline constexpr std::string_view platform = "linux";

// English pages live at the root and have no folder.
inline constexpr std::array<std::string_view, 10> languageFolders{"de", "fr",    "es",      "it",      "ja",
                                                                  "ko", "pt-br", "zh-hans", "zh-hant", "el"};
inline constexpr std::array<std::string_view, 3> traditionalChineseRegions{"tw", "hk", "mo"};

// For tests only: points the site services at a local server.
inline constexpr std::string_view rootVariable = "OSTREL_CODE_SITE_ROOT";

// The build's site root, or the one the environment asks for when it is acceptable; read once.
const std::string& root();

// The root the environment asks for: an http or https root on the loopback host (127.0.0.1, ::1 or
// localhost), without user, query or fragment, ending in "/". Nothing when the variable is unset or not
// acceptable.
std::optional<std::string> rootOverride(const Environment& environment);

std::string_view siteName();
std::string_view supportAddress();

// A language or locale identifier such as de-CH, pt_BR or zh-Hant; nothing for English and the unknown.
std::optional<std::string> folder(std::optional<std::string_view> language);

std::string appPage(std::string_view page, std::optional<std::string_view> language);
std::string whatsNew(std::optional<std::string_view> language);
std::string help(std::optional<std::string_view> language);
std::string support(std::optional<std::string_view> language);
std::string privacy(std::optional<std::string_view> language);
std::string reviewPage(std::string_view install, std::optional<std::string_view> language);
std::string idea(std::string_view install, std::optional<std::string_view> language);
const std::string& coffee();
const std::string& supportMail();

} // namespace ostrel::FamilySite
