#pragma once

#include <optional>
#include <string_view>

// The names under which the settings store keeps the user's choices and the site services' state.
namespace ostrel::SettingsKey {

// The main window.
inline constexpr std::string_view mainWindowFullScreen = "MainWindowFullScreen"; // boolean
inline constexpr std::string_view pageZoom = "PageZoom";                         // number
inline constexpr std::string_view mainWindowFrame = "OstrelCodeMainWindow";      // the saved window frame

// The shell's interface language from the next start: a list of one canonical code.
inline constexpr std::string_view appleLanguages = "AppleLanguages";

// Update checks.
inline constexpr std::string_view checkForUpdates = "checkForUpdates";                   // boolean
inline constexpr std::string_view announcedUpdateBuild = "announcedUpdateBuild";         // integer
inline constexpr std::string_view criticalUpdateAlertBuild = "criticalUpdateAlertBuild"; // integer
inline constexpr std::string_view criticalUpdateAlertDate = "criticalUpdateAlertDate";   // date

// The installation count.
inline constexpr std::string_view countInstallation = "countInstallation";           // boolean
inline constexpr std::string_view installationNumber = "installationNumber";         // text
inline constexpr std::string_view installationCountedDay = "installationCountedDay"; // text, YYYY-MM-DD

// Reviews.
inline constexpr std::string_view reviewSent = "reviewSent"; // boolean

// The user's switches of the site services, countInstallation and checkForUpdates, are on unless they
// hold false: absent, or holding a value of another type, means on.
constexpr bool switchIsOn(std::optional<bool> stored) {
    return stored.value_or(true);
}

} // namespace ostrel::SettingsKey
