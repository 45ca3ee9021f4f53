#include "AppFakes.hpp"
#include "app/distribution/Updates.hpp"
#include "settings/SettingsKey.hpp"
#include "site/UpdateAnnouncement.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::testing;
using namespace std::chrono_literals;
using Origin = Updates::Origin;
using Failure = ManifestFetch::Failure;

namespace {

const std::string availableStatus = "Code 1.1 is available. You have version 1.0.";
const std::string latestStatus = "Code 1.0 is the latest version.";
const std::string unreachableStatus =
    "ostrel.example could not be reached. Check the internet connection and try again.";
const std::string troubleStatus =
    "Something went wrong on ostrel.example. Try again later, or write to support@ostrel.example.";

UpdateManifest newer(bool critical = false, std::optional<std::string> notes = std::nullopt,
                     std::optional<std::string> minimumOS = std::nullopt) {
    return {
        "1.1",     101,     "https://ostrel.example/code", "https://ostrel.example/code-1.1.tar.gz", notes,
        minimumOS, critical};
}

const UpdateManifest sameBuild{"1.0",        100,  "https://o.example/", std::nullopt, std::nullopt,
                               std::nullopt, false};

class UpdatesTest : public ::testing::Test {
protected:
    std::shared_ptr<Updates> make(bool talksToOstrel = true,
                                  std::optional<OperatingSystemVersion> system = OperatingSystemVersion{12, 0,
                                                                                                        0}) {
        updates_ =
            Updates::make({"1.0", 100, system, talksToOstrel, "ostrel.example", "support@ostrel.example"},
                          {[this] {
                               ++fetches_;
                               return outcome_;
                           },
                           std::make_shared<InlineCalls>(), main_, timer_, alerts_, settings_,
                           [this](const std::string& url) { opened_.push_back(url); },
                           [this](const UpdateManifest& update) { installed_.push_back(update); },
                           [this] { return now_; }});
        updates_->setOnChange([this] { ++changes_; });
        return updates_;
    }

    // Checks and delivers the answer; an alert it shows stays open.
    void check(Origin origin) {
        updates_->check(origin);
        main_->drain();
    }

    std::size_t alertCount() const { return alerts_.shown.size(); }
    // Answers the open alert with its cancel button ("Later", or "OK").
    void dismiss() { alerts_.answer(*alerts_.shown.back().cancelButton); }

    TemporaryFolder folder_;
    std::shared_ptr<SettingsStore> store_ =
        std::make_shared<SettingsStore>(folder_.path() / "settings.json", [](const std::string&) {});
    SettingsWriter settings_{store_};
    FakeTimer timer_;
    FakeAlerts alerts_;
    std::shared_ptr<QueuedMainThread> main_ = std::make_shared<QueuedMainThread>();
    ManifestFetch::Outcome outcome_ = ManifestFetch::Missing{};
    Updates::TimePoint now_ = Updates::TimePoint(std::chrono::hours(480000));
    int fetches_ = 0;
    int changes_ = 0;
    std::vector<std::string> opened_;
    std::vector<UpdateManifest> installed_;
    std::shared_ptr<Updates> updates_;
};

} // namespace

TEST_F(UpdatesTest, CheckOutcomesPerOrigin) {
    struct Case {
        const char* name;
        ManifestFetch::Outcome outcome;
        Origin origin;
        std::string status;
        const char* alert; // the message of the alert shown, or nothing
        bool available;
    };
    const Failure transport{Failure::Kind::transport, "no connection"};
    const Failure server{Failure::Kind::server, "HTTP 500"};
    const Case cases[] = {
        {"newer, schedule", newer(), Origin::automatic, availableStatus, "Code 1.1 is available", true},
        {"newer, menu", newer(), Origin::menu, availableStatus, "Code 1.1 is available", true},
        {"newer, settings", newer(), Origin::settings, availableStatus, "Code 1.1 is available", true},
        {"same build, schedule", sameBuild, Origin::automatic, latestStatus, nullptr, false},
        {"same build, menu", sameBuild, Origin::menu, latestStatus, "Code is up to date", false},
        {"same build, settings", sameBuild, Origin::settings, latestStatus, nullptr, false},
        {"system too old", newer(false, std::nullopt, "14"), Origin::menu, latestStatus, "Code is up to date",
         false},
        {"no manifest, schedule", ManifestFetch::Missing{}, Origin::automatic, latestStatus, nullptr, false},
        {"no manifest, menu", ManifestFetch::Missing{}, Origin::menu, latestStatus, "Code is up to date",
         false},
        {"unreachable, schedule", transport, Origin::automatic, unreachableStatus, nullptr, false},
        {"unreachable, menu", transport, Origin::menu, unreachableStatus, "Code could not check for updates",
         false},
        {"unreachable, settings", transport, Origin::settings, unreachableStatus, nullptr, false},
        {"server trouble, menu", server, Origin::menu, troubleStatus, "Code could not check for updates",
         false},
        {"server trouble, settings", server, Origin::settings, troubleStatus, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts_.shown.clear();
        make();
        outcome_ = c.outcome;
        check(c.origin);
        EXPECT_EQ(updates_->status(), c.status);
        EXPECT_EQ(updates_->available().has_value(), c.available);
        if (c.alert) {
            ASSERT_EQ(alertCount(), 1u);
            EXPECT_EQ(alerts_.shown[0].message, c.alert);
            EXPECT_TRUE(updates_->isChecking()) << "a check lasts until its alert is dismissed";
            dismiss();
        } else {
            EXPECT_EQ(alertCount(), 0u);
        }
        EXPECT_FALSE(updates_->isChecking());
    }
}

TEST_F(UpdatesTest, ARollingDistributionIsNeverTooOld) {
    make(true, std::nullopt);
    outcome_ = newer(false, std::nullopt, "99");
    check(Origin::settings);
    EXPECT_EQ(updates_->status(), availableStatus);
}

TEST_F(UpdatesTest, AFailureKeepsTheUpdateFoundEarlier) {
    make();
    outcome_ = newer();
    check(Origin::settings);
    dismiss();
    outcome_ = Failure{Failure::Kind::transport, "time-out"};
    check(Origin::settings);
    EXPECT_EQ(updates_->available(), newer());
    EXPECT_EQ(updates_->status(), unreachableStatus);
}

TEST_F(UpdatesTest, ACheckWhileOneRunsIsDropped) {
    make();
    outcome_ = newer();
    updates_->check(Origin::menu);
    bool secondDone = false;
    updates_->check(Origin::settings, [&] { secondDone = true; });
    EXPECT_TRUE(secondDone);
    main_->drain();
    EXPECT_EQ(fetches_, 1);
    EXPECT_EQ(alertCount(), 1u);
}

TEST_F(UpdatesTest, TellsThePageWhatChanged) {
    make();
    check(Origin::settings);
    EXPECT_EQ(changes_, 2) << "checking, then done";
    changes_ = 0;
    outcome_ = newer();
    check(Origin::settings);
    EXPECT_EQ(changes_, 2) << "checking, then the update before its alert";
    dismiss();
    EXPECT_EQ(changes_, 3);
}

TEST_F(UpdatesTest, AnnouncementRules) {
    using Critical = UpdateAnnouncement::CriticalAlert;
    struct Case {
        const char* name;
        UpdateManifest update;
        std::int64_t storedBuild;
        std::optional<Critical> storedCritical;
        bool firstCheckSinceLaunch;
        Origin origin;
        bool shown;
    };
    const auto hoursAgo = [&](int hours) { return now_ - std::chrono::hours(hours); };
    const Case cases[] = {
        {"a normal build not yet announced", newer(), 100, std::nullopt, true, Origin::automatic, true},
        {"a normal build announced before", newer(), 101, std::nullopt, true, Origin::automatic, false},
        {"a normal build announced, from the menu", newer(), 101, std::nullopt, false, Origin::menu, true},
        {"a normal build announced, from settings", newer(), 101, std::nullopt, false, Origin::settings,
         true},
        {"critical, first check of the launch", newer(true), 101, Critical{101, hoursAgo(1)}, true,
         Origin::automatic, true},
        {"critical, announced an hour ago", newer(true), 101, Critical{101, hoursAgo(1)}, false,
         Origin::automatic, false},
        {"critical, announced four hours ago", newer(true), 101, Critical{101, hoursAgo(4)}, false,
         Origin::automatic, true},
        {"critical, another build announced", newer(true), 99, Critical{99, hoursAgo(1)}, false,
         Origin::automatic, true},
        {"critical, never announced", newer(true), 101, std::nullopt, false, Origin::automatic, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts_.shown.clear();
        make();
        if (!c.firstCheckSinceLaunch) {
            outcome_ = ManifestFetch::Missing{};
            check(Origin::settings); // a successful check without an alert
        }
        const UpdateAnnouncement stored{c.storedBuild, c.storedCritical};
        ASSERT_FALSE(stored.write(*store_));
        outcome_ = c.update;
        check(c.origin);

        const auto announcement = UpdateAnnouncement::read(settings_);
        if (c.shown) {
            ASSERT_EQ(alertCount(), 1u);
            dismiss();
            EXPECT_EQ(announcement.announcedBuild, 101);
            EXPECT_EQ(announcement.criticalAlert,
                      c.update.critical ? std::optional(Critical{101, now_}) : c.storedCritical);
        } else {
            EXPECT_EQ(alertCount(), 0u);
            EXPECT_EQ(announcement, stored);
        }
        EXPECT_EQ(updates_->status(), availableStatus);
    }
}

TEST_F(UpdatesTest, TheAlertsChoices) {
    struct Case {
        const char* name;
        UpdateManifest update;
        std::vector<std::string> buttons;
        std::size_t button;
        bool installs;
        bool opensNotes;
    };
    const auto withNotes = newer(false, "https://ostrel.example/code/whats-new");
    const Case cases[] = {
        {"update", withNotes, {"Update", "What's New", "Later"}, 0, true, false},
        {"what's new", withNotes, {"Update", "What's New", "Later"}, 1, false, true},
        {"later", withNotes, {"Update", "What's New", "Later"}, 2, false, false},
        {"update, no notes", newer(), {"Update", "Later"}, 0, true, false},
        {"later, no notes", newer(), {"Update", "Later"}, 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installed_.clear();
        opened_.clear();
        alerts_.shown.clear();
        make();
        outcome_ = c.update;
        check(Origin::menu);
        ASSERT_EQ(alertCount(), 1u);
        const Alert& alert = alerts_.shown[0];
        EXPECT_EQ(alert.buttons, c.buttons);
        EXPECT_EQ(alert.defaultButton, 0u);
        EXPECT_EQ(alert.cancelButton, c.buttons.size() - 1) << "Escape answers Later";
        alerts_.answer(c.button);
        EXPECT_EQ(installed_.size(), c.installs ? 1u : 0u);
        EXPECT_EQ(opened_,
                  c.opensNotes ? std::vector<std::string>{*c.update.notes} : std::vector<std::string>{});
        EXPECT_FALSE(updates_->isChecking());
    }
}

TEST_F(UpdatesTest, AlertTexts) {
    make();
    outcome_ = newer();
    check(Origin::menu);
    outcome_ = newer(true);
    alerts_.answer(1);
    check(Origin::menu);
    alerts_.answer(1);
    outcome_ = ManifestFetch::Missing{};
    check(Origin::menu);
    alerts_.answer(0);
    outcome_ = Failure{Failure::Kind::server, "HTTP 502"};
    check(Origin::menu);
    alerts_.answer(0);

    ASSERT_EQ(alertCount(), 4u);
    EXPECT_EQ(
        alerts_.shown[0],
        (Alert{Alert::Style::standard,
               "Code 1.1 is available",
               "You have Ostrel Code 1.0. The update is free: Ostrel Code installs it and opens again in a "
               "moment. Your conversations and settings stay.",
               {"Update", "Later"},
               0,
               1}));
    EXPECT_EQ(
        alerts_.shown[1],
        (Alert{Alert::Style::critical,
               "Code 1.1 fixes an important problem",
               "Please update now. You have Ostrel Code 1.0. Ostrel Code installs the update and opens again "
               "in a moment. Your conversations and settings stay.",
               {"Update", "Later"},
               0,
               1}));
    EXPECT_EQ(alerts_.shown[2], (Alert{Alert::Style::standard,
                                       "Code is up to date",
                                       "You have the newest version, Ostrel Code 1.0.",
                                       {"OK"},
                                       0,
                                       0}));
    EXPECT_EQ(
        alerts_.shown[3],
        (Alert{Alert::Style::standard, "Code could not check for updates", unreachableStatus, {"OK"}, 0, 0}))
        << "the same text whatever the failure";
}

TEST_F(UpdatesTest, TheScheduleChecksAMinuteAfterStartThenDailyAndHourlyAfterAFailure) {
    make();
    updates_->start();
    EXPECT_EQ(timer_.pending(), std::vector{60s});
    timer_.fire();
    main_->drain();
    EXPECT_EQ(fetches_, 1);
    EXPECT_EQ(timer_.pending(), std::vector{3600s});

    now_ += 1h;
    timer_.fire();
    EXPECT_EQ(fetches_, 1) << "not due within a day";
    EXPECT_EQ(timer_.pending(), std::vector{3600s});

    now_ += 86340s - 1h; // a day after the check, less the minute of slack
    outcome_ = Failure{Failure::Kind::transport, "no connection"};
    timer_.fire();
    main_->drain();
    EXPECT_EQ(fetches_, 2);

    now_ += 1h;
    outcome_ = ManifestFetch::Missing{};
    timer_.fire();
    main_->drain();
    EXPECT_EQ(fetches_, 3) << "after a failure, every tick checks";
    EXPECT_EQ(alertCount(), 0u);
}

TEST_F(UpdatesTest, TheScheduleRemindsOfACriticalUpdateEveryFourHours) {
    make();
    updates_->start();
    outcome_ = newer(true);
    timer_.fire();
    main_->drain();
    ASSERT_EQ(alertCount(), 1u);
    EXPECT_EQ(timer_.pending(), std::vector<std::chrono::seconds>{}) << "the next tick waits for the alert";
    dismiss();
    EXPECT_EQ(timer_.pending(), std::vector{3600s});

    now_ += 1h;
    timer_.fire();
    EXPECT_EQ(alertCount(), 1u);
    now_ += 3h;
    timer_.fire();
    EXPECT_EQ(alertCount(), 2u) << "four hours after the last alert";
    EXPECT_EQ(fetches_, 1) << "a reminder, not a check";
    EXPECT_FALSE(updates_->isChecking());
    dismiss();
    EXPECT_EQ(UpdateAnnouncement::read(settings_).criticalAlert,
              (UpdateAnnouncement::CriticalAlert{101, now_}));
    EXPECT_EQ(timer_.pending(), std::vector{3600s});
}

TEST_F(UpdatesTest, TheScheduleDoesNotRemindOfANormalUpdate) {
    make();
    updates_->start();
    outcome_ = newer();
    timer_.fire();
    main_->drain();
    dismiss();
    now_ += 5h;
    timer_.fire();
    EXPECT_EQ(alertCount(), 1u);
}

TEST_F(UpdatesTest, WithChecksOffTicksDoNothing) {
    make();
    outcome_ = newer(true);
    check(Origin::menu);
    dismiss();
    ASSERT_FALSE(store_->set(SettingsKey::checkForUpdates, false));
    EXPECT_FALSE(updates_->checksAutomatically());
    updates_->start();
    now_ += 5h;
    timer_.fire();
    EXPECT_EQ(fetches_, 1);
    EXPECT_EQ(alertCount(), 1u) << "not even the critical reminder";
    EXPECT_EQ(timer_.pending(), std::vector{3600s}) << "the next tick reads the setting again";
}

TEST_F(UpdatesTest, StartReplacesTheSchedule) {
    make();
    updates_->start();
    updates_->start();
    EXPECT_EQ(timer_.pending(), std::vector{60s});

    outcome_ = newer();
    timer_.fire();
    main_->drain();
    ASSERT_TRUE(alerts_.isOpen());
    updates_->start(); // while the old schedule's check shows its alert
    dismiss();
    EXPECT_EQ(timer_.pending(), std::vector{60s}) << "the old schedule ends with its tick";
}

TEST_F(UpdatesTest, NoScheduleWhenTheAppMayNotTalkToTheSite) {
    make(false);
    updates_->start();
    EXPECT_EQ(timer_.pending(), std::vector<std::chrono::seconds>{});
}
