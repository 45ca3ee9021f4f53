#include "site/UpdateAnnouncement.hpp"

#include "settings/SettingsKey.hpp"

namespace ostrel {

namespace {

// Whether at least `span` lies between the two times. Times come from the settings file and may be far
// apart: the difference is taken without overflowing.
bool elapsedAtLeast(UpdateAnnouncement::TimePoint from, UpdateAnnouncement::TimePoint to,
                    std::chrono::seconds span) {
    using Duration = UpdateAnnouncement::TimePoint::duration;
    Duration::rep difference = 0;
    if (__builtin_sub_overflow(to.time_since_epoch().count(), from.time_since_epoch().count(), &difference)) {
        return to > from; // beyond any span the clock can hold, in the direction of the larger time
    }
    return Duration(difference) >= span;
}

} // namespace

bool UpdateAnnouncement::shouldAnnounce(const UpdateManifest& manifest, bool firstCheckSinceLaunch,
                                        TimePoint now) const {
    if (!manifest.critical) {
        return announcedBuild != manifest.build;
    }
    return firstCheckSinceLaunch || !criticalAlert || criticalAlert->build != manifest.build ||
           elapsedAtLeast(criticalAlert->date, now, criticalReminder);
}

void UpdateAnnouncement::announced(const UpdateManifest& manifest, TimePoint at) {
    announcedBuild = manifest.build;
    if (manifest.critical) {
        criticalAlert = CriticalAlert{manifest.build, at};
    }
}

bool UpdateAnnouncement::isCheckDue(std::optional<TimePoint> lastChecked, TimePoint now,
                                    std::chrono::seconds interval) {
    return !lastChecked || elapsedAtLeast(*lastChecked, now, interval - std::chrono::seconds(60));
}

std::vector<SettingsStore::Change> UpdateAnnouncement::changes() const {
    std::vector<SettingsStore::Change> changes{{SettingsKey::announcedUpdateBuild, announcedBuild}};
    if (criticalAlert) {
        changes.emplace_back(SettingsKey::criticalUpdateAlertBuild, criticalAlert->build);
        changes.emplace_back(SettingsKey::criticalUpdateAlertDate, criticalAlert->date);
    } else {
        changes.emplace_back(SettingsKey::criticalUpdateAlertBuild, std::nullopt);
        changes.emplace_back(SettingsKey::criticalUpdateAlertDate, std::nullopt);
    }
    return changes;
}

std::error_code UpdateAnnouncement::write(SettingsStore& settings) const {
    return settings.apply(changes());
}

} // namespace ostrel
