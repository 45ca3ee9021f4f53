/*
 * Composes the texts and buttons of the update alerts and translates a pressed button back into a
 * choice. available() and availableChoice() belong together: the second relies on the button order
 * of the first, and both must be given the same update, because its notes decide whether there is
 * a middle button.
 */
#include "UpdateAlerts.hpp"

#include "base/Localized.hpp"

#include <string>

namespace ostrel::UpdateAlerts {

Alert available(const UpdateManifest& update, std::string_view appVersion) {
    const std::string version(appVersion);
    Alert alert;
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
    // The order fixes the indexes: with notes Update is 0, What's New 1 and Later 2; without notes
    // Later moves up to 1. The cancel button is the last one in either case.
    alert.buttons.push_back(localized("Update"));
    if (update.notes) {
        alert.buttons.push_back(localized("What's New"));
    }
    alert.buttons.push_back(localized("Later"));
    alert.cancelButton = alert.buttons.size() - 1;
    return alert;
}

// Index 1 means What's New only if the update has notes, otherwise it is Later. An index outside
// the list also counts as Later, so only button 0 starts an update.
Choice availableChoice(const UpdateManifest& update, std::size_t button) {
    if (button == 0) {
        return Choice::update;
    }
    if (button == 1 && update.notes) {
        return Choice::whatsNew;
    }
    return Choice::later;
}

// With a single button, both closing indexes are 0.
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

// Unlike the other two notices this one offers an action, so the closing indexes differ: 0 is
// Download and 1 is Cancel. They must follow the button list if it is reordered.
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

} // namespace ostrel::UpdateAlerts
