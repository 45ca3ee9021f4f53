/*
 * Builds alerts as plain values; showing them and acting on the answer is left to the caller, who
 * gets back only a button's index. The order of the buttons is therefore part of the contract:
 * available() lays them out and availableChoice() turns an index back into a choice, and the two
 * must change together. In the alerts written as one braced list, the last two numbers are the
 * indices of the default button and of the Escape button.
 */
#include "app/distribution/UpdateAlerts.hpp"

#include "base/Localized.hpp"

#include <string>

namespace ostrel::UpdateAlerts {

Alert available(const UpdateManifest& update, std::string_view appVersion) {
    const std::string version(appVersion);
    Alert alert;
    // Only the style and the texts depend on this flag. The buttons are the same, so a critical
    // update can be put off too.
    if (update.critical) {
        alert.style = Alert::Style::critical;
        alert.message = localized("Code %1 fixes an important problem", update.version);
        alert.informativeText =
            localized("Please update now. You have Ostrel Code %1. Ostrel Code installs the "
                      "update and opens again in a moment. Your conversations and settings "
                      "stay.",
                      version);
    } else {
        alert.message = localized("Code %1 is available", update.version);
        alert.informativeText =
            localized("You have Ostrel Code %1. The update is free: Ostrel Code installs it and "
                      "opens again in a moment. Your conversations and settings stay.",
                      version);
    }
    // Must stay first, since availableChoice() reads index 0 as the update.
    alert.buttons.push_back(localized("Update"));
    if (update.notes) {
        alert.buttons.push_back(localized("What's New"));
    }
    alert.buttons.push_back(localized("Later"));
    // Taken from the size because the position varies: with notes there are three buttons and
    // "Later" is 2, without them it is 1.
    alert.cancelButton = alert.buttons.size() - 1;
    return alert;
}

// Needs the same manifest the alert was built from, because the notes decide what index 1 means.
Choice availableChoice(const UpdateManifest& update, std::size_t button) {
    if (button == 0) {
        return Choice::update;
    }
    // Without notes, index 1 is "Later" and falls through to the end. An index outside the list
    // ends there too, so it starts nothing.
    if (button == 1 && update.notes) {
        return Choice::whatsNew;
    }
    return Choice::later;
}

Alert upToDate(std::string_view appVersion) {
    return {Alert::Style::standard,
            localized("Code is up to date"),
            localized("You have the newest version, Ostrel Code %1.", appVersion),
            {localized("OK")},
            0,
            0};
}

Alert checkFailed(std::string_view siteName) {
    return {Alert::Style::standard,
            localized("Code could not check for updates"),
            localized("%1 could not be reached. Check the internet connection and try again.", siteName),
            {localized("OK")},
            0,
            0};
}

// Escape maps to index 1, "Cancel", so dismissing the alert does not count as asking for the
// download.
Alert installFailed(std::string_view siteName) {
    return {Alert::Style::standard,
            localized("Code could not install the update"),
            localized("Download it from %1 instead and unpack it in place of this installation. Your "
                      "conversations and settings stay.",
                      siteName),
            {localized("Download"), localized("Cancel")},
            0,
            1};
}

Alert notUpdatedInPlace(InstallationKind kind, std::string_view siteName) {
    // The single button is both the default and the Escape one. The empty message and text are
    // filled in by the switch, so a new installation kind needs a case of its own or its alert
    // stays blank.
    Alert alert{Alert::Style::standard, "", "", {localized("OK")}, 0, 0};
    switch (kind) {
    case InstallationKind::systemPackage:
        alert.message = localized("Code is updated by the system's package manager");
        alert.informativeText =
            localized("This copy of Ostrel Code came with a package of your system. The package manager "
                      "installs the new version with the system's other updates. Your conversations and "
                      "settings stay.");
        break;
    case InstallationKind::developmentBuild:
        alert.message = localized("This is a development build of Code");
        alert.informativeText = localized(
            "A development build does not update itself. Build the new version from its sources instead.");
        break;
    case InstallationKind::direct:
    case InstallationKind::other:
        alert.message = localized("Code cannot update this copy");
        alert.informativeText =
            localized("This copy of Ostrel Code was not installed from the archive of %1, so it does not "
                      "update itself. Install the new version the way you installed this one. Your "
                      "conversations and settings stay.",
                      siteName);
        break;
    }
    return alert;
}

} // namespace ostrel::UpdateAlerts
