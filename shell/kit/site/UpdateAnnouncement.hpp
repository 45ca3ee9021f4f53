#pragma once

#include "settings/SettingsKey.hpp"
#include "settings/SettingsStore.hpp"
#include "site/UpdateManifest.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

namespace ostrel {

// What the user has already been told about updates.
struct UpdateAnnouncement {
    using TimePoint = std::chrono::system_clock::time_point;

    struct CriticalAlert {
        std::int64_t build = 0;
        TimePoint date;
        bool operator==(const CriticalAlert&) const = default;
    };

    // The least time between two alerts about the same critical build while the app runs.
    static constexpr std::chrono::seconds criticalReminder{14400};

    std::int64_t announcedBuild = 0;
    std::optional<CriticalAlert> criticalAlert;
    bool operator==(const UpdateAnnouncement&) const = default;

    bool shouldAnnounce(const UpdateManifest& manifest, bool firstCheckSinceLaunch, TimePoint now) const;
    void announced(const UpdateManifest& manifest, TimePoint at);

    // Due without a successful check yet, or when the interval, less a minute of slack for the hourly
    // schedule, has passed since the last one.
    static bool isCheckDue(std::optional<TimePoint> lastChecked, TimePoint now,
                           std::chrono::seconds interval);

    // The announcement kept in the settings (the store, or anything that reads like it); values of the
    // wrong type count as absent.
    template <class Settings>
    static UpdateAnnouncement read(const Settings& settings) {
        UpdateAnnouncement announcement;
        announcement.announcedBuild = settings.integer(SettingsKey::announcedUpdateBuild).value_or(0);
        if (const auto date = settings.date(SettingsKey::criticalUpdateAlertDate)) {
            announcement.criticalAlert =
                CriticalAlert{settings.integer(SettingsKey::criticalUpdateAlertBuild).value_or(0), *date};
        }
        return announcement;
    }
    // What storing it changes, in one write.
    std::vector<SettingsStore::Change> changes() const;
    // Stores it in one write; the settings' write error, if any.
    [[nodiscard]] std::error_code write(SettingsStore& settings) const;
};

} // namespace ostrel
