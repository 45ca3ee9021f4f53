/*
 * Checks when an update is announced, when the next check is due, and how that state survives in
 * the settings file. The decision methods take the current time as an argument, so the tables can
 * probe exact boundaries from one fixed moment. The usual cycle is shouldAnnounce, then announced
 * to record the build and any critical alert, then write; read restores the same value at a later
 * launch. A critical alert has its own build and date, kept apart from the last announced build,
 * because critical updates are repeated while normal ones are not.
 */
#include "settings/SettingsKey.hpp"
#include "site/UpdateAnnouncement.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;
using TimePoint = UpdateAnnouncement::TimePoint;

namespace {

// 20000 whole days and 12 hours after the clock's epoch. A fixed moment keeps the results
// independent of the day the tests run.
const TimePoint noon = TimePoint{} + 20000 * 24h + 12h;

// Only the build and the critical flag vary here; the version, the address and the absent optional
// fields stay the same in each case.
UpdateManifest manifest(std::int64_t build, bool critical) {
    return {"1.4", build, "https://o.example/", std::nullopt, std::nullopt, std::nullopt, critical};
}

} // namespace

TEST(UpdateAnnouncement, ShouldAnnounce) {
    using Alert = UpdateAnnouncement::CriticalAlert;
    struct Case {
        const char* name;
        UpdateAnnouncement announcement;
        UpdateManifest manifest;
        bool firstCheck;
        bool expected;
    };
    // For a normal update only the announced build counts, even on the first check. A critical one
    // is announced on a launch's first check, or when the last alert was for another build or is
    // at least four hours old: an alert at noon - 4h is due again at noon, one a second younger is
    // not. A date in the future counts as recent.
    const Case cases[] = {
        {"normal, never announced", {0, std::nullopt}, manifest(140, false), false, true},
        {"normal, this build announced", {140, std::nullopt}, manifest(140, false), true, false},
        {"normal, an older build announced", {139, std::nullopt}, manifest(140, false), false, true},
        {"critical, first check of the launch", {140, Alert{140, noon}}, manifest(140, true), true, true},
        {"critical, never alerted", {140, std::nullopt}, manifest(140, true), false, true},
        {"critical, alerted about another build", {140, Alert{139, noon}}, manifest(140, true), false, true},
        {"critical, alerted a minute ago", {140, Alert{140, noon - 1min}}, manifest(140, true), false, false},
        {"critical, alerted just under four hours ago",
         {140, Alert{140, noon - 4h + 1s}},
         manifest(140, true),
         false,
         false},
        {"critical, alerted four hours ago", {140, Alert{140, noon - 4h}}, manifest(140, true), false, true},
        {"critical, alert dated in the future",
         {140, Alert{140, noon + 1h}},
         manifest(140, true),
         false,
         false},
        {"critical, alert at the clock's earliest",
         {140, Alert{140, TimePoint::min()}},
         manifest(140, true),
         false,
         true},
        {"critical, alert at the clock's latest",
         {140, Alert{140, TimePoint::max()}},
         manifest(140, true),
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.announcement.shouldAnnounce(c.manifest, c.firstCheck, noon), c.expected);
    }
}

TEST(UpdateAnnouncement, Announced) {
    UpdateAnnouncement announcement;
    announcement.announced(manifest(140, true), noon);
    EXPECT_EQ(announcement, (UpdateAnnouncement{140, UpdateAnnouncement::CriticalAlert{140, noon}}));
    // A normal announcement keeps the critical alert as it was.
    announcement.announced(manifest(141, false), noon + 1h);
    // The announced build moves on to 141 while the alert still names 140, so the questions about
    // build 140 below are decided by the alert's age alone.
    EXPECT_EQ(announcement, (UpdateAnnouncement{141, UpdateAnnouncement::CriticalAlert{140, noon}}));
    // Critical reminders: every four hours after the first one.
    EXPECT_FALSE(announcement.shouldAnnounce(manifest(140, true), false, noon + 3h));
    EXPECT_TRUE(announcement.shouldAnnounce(manifest(140, true), false, noon + 4h));
}

TEST(UpdateAnnouncement, IsCheckDue) {
    struct Case {
        const char* name;
        std::optional<TimePoint> lastChecked;
        TimePoint now;
        bool expected;
    };
    // A check counts as due one minute early: with a 24h interval, 24h - 60s is enough and 24h -
    // 61s is not. The last two cases span the clock's whole range, where a plain subtraction of
    // the two times would overflow.
    const Case cases[] = {
        {"never checked", std::nullopt, noon, true},
        {"just checked", noon, noon, false},
        {"a day less a minute and a second", noon, noon + 24h - 61s, false},
        {"a day less a minute", noon, noon + 24h - 60s, true},
        {"a day", noon, noon + 24h, true},
        {"clock set back", noon, noon - 1h, false},
        {"far apart", TimePoint::min(), TimePoint::max(), true},
        {"far apart, backwards", TimePoint::max(), TimePoint::min(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UpdateAnnouncement::isCheckDue(c.lastChecked, c.now, 24h), c.expected);
    }
}

TEST(UpdateAnnouncement, ReadAndWriteTheSettings) {
    TemporaryFolder folder;
    const auto file = folder.path() / "settings.json";
    SettingsStore settings(file, [](const std::string&) {});
    EXPECT_EQ(UpdateAnnouncement::read(settings), UpdateAnnouncement{});

    const UpdateAnnouncement critical{140, UpdateAnnouncement::CriticalAlert{140, noon}};
    EXPECT_FALSE(critical.write(settings));
    // A second store opened on the same file has to find the values, which shows that write
    // reached the disk and not just the first store's memory.
    EXPECT_EQ(UpdateAnnouncement::read(SettingsStore(file, [](const std::string&) {})), critical);

    // Writing a value without an alert has to remove both alert keys; otherwise the next read
    // would bring back the alert for build 140.
    const UpdateAnnouncement normal{141, std::nullopt};
    EXPECT_FALSE(normal.write(settings));
    EXPECT_EQ(settings.integer(SettingsKey::criticalUpdateAlertBuild), std::nullopt);
    EXPECT_EQ(settings.date(SettingsKey::criticalUpdateAlertDate), std::nullopt);
    EXPECT_EQ(UpdateAnnouncement::read(settings), normal);
}

TEST(UpdateAnnouncement, ReadsValuesOfTheWrongTypeAsAbsent) {
    TemporaryFolder folder;
    SettingsStore settings(folder.path() / "settings.json", [](const std::string&) {});
    // The build is a string and the alert build has a fraction, so neither reads as an integer;
    // only the date has a usable type.
    EXPECT_FALSE(settings.apply({{SettingsKey::announcedUpdateBuild, "140"},
                                 {SettingsKey::criticalUpdateAlertBuild, 2.5},
                                 {SettingsKey::criticalUpdateAlertDate, noon}}));
    // The date alone makes the alert; its build falls back to 0.
    EXPECT_EQ(UpdateAnnouncement::read(settings),
              (UpdateAnnouncement{0, UpdateAnnouncement::CriticalAlert{0, noon}}));
    // With the date unreadable as well, no alert is left and the result equals a default value,
    // although all three keys still exist in the store.
    EXPECT_FALSE(settings.set(SettingsKey::criticalUpdateAlertDate, "2026-01-01"));
    EXPECT_EQ(UpdateAnnouncement::read(settings), UpdateAnnouncement{});
}
