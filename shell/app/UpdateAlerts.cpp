#include "UpdateAlerts.hpp"

#include <string>

namespace ostrel::UpdateAlerts {

Alert available(const UpdateManifest& update, std::string_view appVersion) {
    const std::string version(appVersion);
    Alert alert;
    if (update.critical) {
        alert.style = Alert::Style::critical;
        alert.message = "Code " + update.version + " fixes an important problem";
        alert.informativeText =
            "Please update now. You have Ostrel Code " + version +
            ". Ostrel Code installs the update and opens again in a moment. Your conversations "
            "and settings stay.";
    } else {
        alert.message = "Code " + update.version + " is available";
        alert.informativeText =
            "You have Ostrel Code " + version +
            ". The update is free: Ostrel Code installs it and opens again in a moment. Your "
            "conversations and settings stay.";
    }
    alert.buttons.push_back("Update");
    if (update.notes) {
        alert.buttons.push_back("What's New");
    }
    alert.buttons.push_back("Later");
    alert.cancelButton = alert.buttons.size() - 1;
    return alert;
}

Choice availableChoice(const UpdateManifest& update, std::size_t button) {
    if (button == 0) {
        return Choice::update;
    }
    if (button == 1 && update.notes) {
        return Choice::whatsNew;
    }
    return Choice::later;
}

Alert upToDate(std::string_view appVersion) {
    return {Alert::Style::standard,
            "Code is up to date",
            "You have the newest version, Ostrel Code " + std::string(appVersion) + ".",
            {"OK"},
            0,
            0};
}

Alert checkFailed(std::string_view siteName) {
    return {Alert::Style::standard,
            "Code could not check for updates",
            std::string(siteName) + " could not be reached. Check the internet connection and try again.",
            {"OK"},
            0,
            0};
}

Alert installFailed(std::string_view siteName) {
    return {Alert::Style::standard,
            "Code could not install the update",
            "Download it from " + std::string(siteName) +
                " instead and unpack it in place of this installation. Your conversations and settings stay.",
            {"Download", "Cancel"},
            0,
            1};
}

} // namespace ostrel::UpdateAlerts
