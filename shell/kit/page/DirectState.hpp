#pragma once

#include <string>

namespace ostrel {

// The direct-distribution settings and status that the settings page shows.
struct DirectState {
    bool countInstallation;
    std::string installationID;
    bool checkUpdates;
    std::string updateStatus;
    bool updateAvailable;
    bool reviewSent;
    bool checking;

    bool operator==(const DirectState&) const = default;
};

} // namespace ostrel
