/*
 * Runs update checks, self-update, the install count and the review together behind DirectApp,
 * with fakes for the timers, alerts, site, desktop and windows. A command enters through direct_
 * or a bound menu, and its result from the site arrives only when the test calls site_.deliver(),
 * which runs the queued calls and then the queued main-thread work. Each change DirectApp reports
 * is appended to states_. Settings are written through settings_ and read back from store_, which
 * is the same store, kept in a temporary folder.
 */
#include "AppFakes.hpp"
#include "FakeSite.hpp"
#include "app/distribution/DirectApp.hpp"
#include "settings/SettingsKey.hpp"
#include "site/FamilySite.hpp"
#include "site/InstallPing.hpp"
#include "support/CapturedStandardError.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::testing;
using namespace std::chrono_literals;

namespace {

// Fixed, so that the tests can work out the same installation number themselves with
// InstallPing::installationID.
const std::string machine = "4c4c4544004e3510804bb4c04f4e4d32";
// Version 1.1 and build 101 are both above the fixture's 1.0 and 100, so a check that reads this
// manifest finds an update.
const UpdateManifest newer{"1.1",        101,  "https://ostrel.example/code", std::nullopt, std::nullopt,
                           std::nullopt, false};

// Counts the commands that reach the updater and installs nothing.
class FakeUpdater final : public InPlaceUpdater {
public:
    std::optional<std::string> start() override { return std::nullopt; }
    void checkForUpdates() override { ++checks; }
    int checks = 0;
};

struct QuietProgressWindow final : SelfUpdate::Window {
    void show(const SelfUpdateView::Content&) override {}
    void bringToFront() override {}
};

// The count lives in the fixture because the window is handed over in a unique_ptr, which leaves
// the test no pointer of its own to ask.
struct CountingReviewWindow final : ReviewWindow {
    explicit CountingReviewWindow(int& shows) : shows_(shows) {}
    void show() override { ++shows_; }
    int& shows_;
};

class DirectAppTest : public ::testing::Test {
protected:
    DirectAppTest() {
        // Set in the constructor's body, when states_, declared after direct_, already exists. The
        // callback dereferences state(), so it relies on a state being there at each change.
        direct_.setOnChange([this] { states_.push_back(*direct_.state()); });
    }

    // The order of these members matters: later ones are built from earlier ones, and moving a
    // declaration above something it uses would hand over an object that isn't constructed yet.
    TemporaryFolder folder_;
    std::shared_ptr<SettingsStore> store_ =
        std::make_shared<SettingsStore>(folder_.path() / "settings.json", [](const std::string&) {});
    SettingsWriter settings_{store_};
    ManifestFetch::Outcome manifest_ = newer;
    FakeTimer updatesTimer_;
    FakeTimer countTimer_;
    FakeAlerts alerts_;
    FakeSite site_;
    FakeDesktop desktop_;
    std::shared_ptr<FakeUpdater> updater_ = std::make_shared<FakeUpdater>();
    // The check's answer goes through the fake site's main-thread queue, so a check stays under
    // way until deliver() drains it. The clock stands still at the default time point.
    std::shared_ptr<Updates> updates_ = Updates::make(
        {"1.0", 100, OperatingSystemVersion{12, 0, 0}, true, "ostrel.example", "support@ostrel.example"},
        {[this] { return manifest_; }, std::make_shared<InlineCalls>(), site_.mainThread, updatesTimer_,
         alerts_, settings_, [](const std::string&) {}, [](const UpdateManifest&) {},
         [] { return Updates::TimePoint(); }});
    // The factory hands out the fixture's own updater, so a test can read its count after a
    // command has passed through SelfUpdate.
    std::shared_ptr<SelfUpdate> selfUpdate_ =
        SelfUpdate::make({[this](std::weak_ptr<UpdaterDriver>) { return updater_; },
                          [](SelfUpdate::Actions) -> std::unique_ptr<SelfUpdate::Window> {
                              return std::make_unique<QuietProgressWindow>();
                          },
                          alerts_, [](const std::string&) {}, "ostrel.example"});
    std::shared_ptr<InstallCount> count_ =
        InstallCount::make({"1.0", {12, 0, 0}, true, machine},
                           {site_.client, countTimer_, settings_, [] { return InstallCount::TimePoint(); }});
    std::shared_ptr<Review> review_ =
        Review::make({"1.0", {12, 0, 0}, "de"}, {site_.client, settings_, [] { return std::string("n"); }});
    int reviewWindowsMade_ = 0;
    int reviewWindowShows_ = 0;
    int leftoverRemovals_ = 0;
    // Making a window and showing it are counted apart, which lets a test tell a reused window
    // from a new one.
    DirectApp direct_{{*updates_, *selfUpdate_, *count_, *review_,
                       [this] {
                           ++reviewWindowsMade_;
                           return std::make_unique<CountingReviewWindow>(reviewWindowShows_);
                       },
                       [this] { ++leftoverRemovals_; }, settings_, desktop_},
                      "de"};
    // The state the pages were sent at each change.
    std::vector<DirectState> states_;
};

TEST_F(DirectAppTest, TheStateIsReadFromTheServicesAndTheirSettings) {
    const std::string install = InstallPing::installationID("code", machine);
    // The fields in order: counting on, installation number, update checks on, the text of the
    // last check's result, update available, review sent, check under way.
    EXPECT_EQ(direct_.state(), (DirectState{true, install, true, "", false, false, false}))
        << "absent switches are on";

    // Written straight to the store after direct_ was built and had already given a state, so the
    // next expectation holds only if the settings are read afresh at each call.
    ASSERT_FALSE(store_->apply({{SettingsKey::countInstallation, false},
                                {SettingsKey::checkForUpdates, std::string("no")},
                                {SettingsKey::reviewSent, true}}));
    direct_.start();
    direct_.checkForUpdates(DirectServices::CheckOrigin::settings);
    EXPECT_EQ(direct_.state(), (DirectState{false, install, true, "", false, true, true}))
        << "a switch of another type is on; the check is under way";
    site_.deliver();
    ASSERT_EQ(alerts_.shown.size(), 1u) << "a settings check announces what it found";
    // Declining the offer doesn't take the update away: the state below still carries its text and
    // has the available flag on.
    alerts_.answer(*alerts_.shown.back().cancelButton);
    EXPECT_EQ(direct_.state(),
              (DirectState{false, install, true, "Code 1.1 is available. You have version 1.0.", true, true,
                           false}));
    EXPECT_EQ(states_.back(), *direct_.state()) << "the end of the check reached the pages";
}

TEST_F(DirectAppTest, StartRemovesLeftoversAndStartsBothSchedulesReportingTheirChanges) {
    direct_.start();
    EXPECT_EQ(leftoverRemovals_, 1);
    EXPECT_EQ(countTimer_.pending(), std::vector{60s});
    EXPECT_EQ(updatesTimer_.pending(), std::vector{60s});

    // The review travels through the same site client as the count, so nothing is sent until
    // deliver() runs. The fake's standing answer is 201.
    review_->setRating(5);
    review_->setName("Ada");
    review_->setText("Twenty characters or more, easily.");
    review_->send();
    site_.deliver();
    ASSERT_FALSE(states_.empty()) << "the sent review reached the pages";
    EXPECT_TRUE(states_.back().reviewSent);
    EXPECT_TRUE(direct_.reviewSent());
}

TEST_F(DirectAppTest, SetWritesTheSwitchesAppliesThemToTheSchedulesAndReportsTheChange) {
    struct Case {
        const char* name;
        std::optional<bool> count;
        std::optional<bool> check;
        std::optional<bool> storedCount;
        std::optional<bool> storedCheck;
        std::size_t countTicksPending;
    };
    // An empty optional leaves that switch alone, and its stored value stays absent. Turning
    // counting off takes its waiting tick away, hence 0 pending, while turning update checks off
    // leaves both timers with one.
    const Case cases[] = {
        {"counting off", false, std::nullopt, false, std::nullopt, 0},
        {"update checks off", std::nullopt, false, std::nullopt, false, 1},
        {"both on", true, true, true, true, 1},
        {"nothing given", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings_.remove(SettingsKey::countInstallation);
        settings_.remove(SettingsKey::checkForUpdates);
        // Starting again for each row must replace the waiting ticks, or the pending counts would
        // grow from row to row. The states are cleared after it, so that only what set() reports
        // is checked.
        direct_.start();
        states_.clear();

        direct_.set(c.count, c.check);
        EXPECT_EQ(store_->boolean(SettingsKey::countInstallation), c.storedCount);
        EXPECT_EQ(store_->boolean(SettingsKey::checkForUpdates), c.storedCheck);
        EXPECT_EQ(countTimer_.pending().size(), c.countTicksPending);
        EXPECT_EQ(updatesTimer_.pending().size(), 1u) << "the update schedule reads the switch at its tick";
        // A report is expected in each row, even the one where nothing was given.
        ASSERT_FALSE(states_.empty());
        EXPECT_EQ(states_.back().countInstallation, c.storedCount.value_or(true));
        EXPECT_EQ(states_.back().checkUpdates, c.storedCheck.value_or(true));
    }
}

TEST_F(DirectAppTest, CountingTurnedOffSendsNothingAtTheNextTick) {
    direct_.start();
    direct_.set(false, std::nullopt);
    // Changing only the update switch must not bring back the count's tick. The direct sendIfDue
    // below then goes round the timer, which shows that the switch is read again when sending.
    direct_.set(std::nullopt, true);
    EXPECT_TRUE(countTimer_.pending().empty());
    count_->sendIfDue(InstallCount::TimePoint());
    site_.deliver();
    EXPECT_TRUE(site_.requests.empty());
}

TEST_F(DirectAppTest, SetLanguageWritesRemovesOrLeavesTheChosenLanguage) {
    using List = std::optional<std::vector<std::string>>;
    struct Case {
        List stored;
        const char* code;
        List expected;
        std::string log;
    };
    const std::string line = "ostrel-code: the shell's language from the next start: ";
    // An unknown code leaves the stored list as it was, and an empty one removes it. Codes match
    // in any letter case but are stored in their proper spelling, so "pt-br" becomes "pt-BR". A
    // line is logged only when the stored value changes: "EL" over a stored "el" writes none.
    const Case cases[] = {
        {std::nullopt, "xx", std::nullopt, ""},
        {List{{"el"}}, "xx", List{{"el"}}, ""},
        {List{{"de"}}, "", std::nullopt, line + "the system's\n"},
        {std::nullopt, "", std::nullopt, ""},
        {List{{"el"}}, "EL", List{{"el"}}, ""},
        {std::nullopt, "de", List{{"de"}}, line + "de\n"},
        {List{{"de"}}, "pt-br", List{{"pt-BR"}}, line + "pt-BR\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("code ") + c.code);
        if (c.stored) {
            settings_.set(SettingsKey::appleLanguages, *c.stored);
        } else {
            settings_.remove(SettingsKey::appleLanguages);
        }
        // Opened anew for each row and after the row's setup, so the text compared is from this
        // setLanguage call alone.
        CapturedStandardError log;
        direct_.setLanguage(c.code);
        EXPECT_EQ(store_->texts(SettingsKey::appleLanguages), c.expected);
        EXPECT_EQ(log.read(), c.log);
    }
}

TEST_F(DirectAppTest, UpdateCommandsGoToTheCheckerAndTheUpdater) {
    EXPECT_FALSE(direct_.updateAvailable());
    direct_.installUpdate();
    direct_.showUpdateAvailable();
    EXPECT_EQ(updater_->checks, 0) << "nothing to install yet";
    EXPECT_TRUE(alerts_.shown.empty());

    direct_.checkForUpdates(DirectServices::CheckOrigin::menu);
    site_.deliver();
    ASSERT_EQ(alerts_.shown.size(), 1u) << "a menu check announces what it found";
    alerts_.answer(*alerts_.shown.back().cancelButton);
    EXPECT_TRUE(direct_.updateAvailable());
    // The update found is remembered: the second alert appears without another deliver().
    direct_.showUpdateAvailable();
    EXPECT_EQ(alerts_.shown.size(), 2u);
    alerts_.answer(*alerts_.shown.back().cancelButton);
    direct_.installUpdate();
    EXPECT_EQ(updater_->checks, 1) << "the page's install command goes straight to the updater";
}

TEST_F(DirectAppTest, TheReviewWindowIsMadeOnFirstUseAndLinksCarryTheInstallationAndLanguage) {
    direct_.writeReview();
    direct_.writeReview();
    EXPECT_EQ(reviewWindowsMade_, 1);
    EXPECT_EQ(reviewWindowShows_, 2);

    // The idea and review pages carry the installation number and the language, help and what's
    // new the language alone. The pages are compared as a list, so the order of these calls
    // counts.
    direct_.suggestFeature();
    direct_.reviewOnWeb();
    direct_.help();
    direct_.whatsNew();
    const std::string install = InstallPing::installationID("code", machine);
    EXPECT_EQ(desktop_.opened, (std::vector<std::string>{
                                   FamilySite::idea(install, "de"), FamilySite::reviewPage(install, "de"),
                                   FamilySite::help("de"), FamilySite::whatsNew("de")}));
}

TEST_F(DirectAppTest, BindsTheMenusItemsAndKeepsTheStateOfThoseThatFollowIt) {
    using MainMenu::Command;
    FakeMenu menu;
    direct_.bindMenu(menu);
    FakeMenu fakes;
    FakeDirectServices().bindMenu(fakes);
    // A command bound by only one of the two fails here, which keeps the fake in step with
    // DirectApp.
    EXPECT_EQ(menu.bound(), fakes.bound()) << "the delegate's tests bind what the app binds";
    // The whole map is compared, so binding may set the enabled state of these two items and no
    // others.
    EXPECT_EQ(menu.enabled,
              (std::map<Command, bool>{{Command::showUpdateAvailable, false}, {Command::writeReview, true}}));
    EXPECT_EQ(menu.titles.at(Command::writeReview), "Write a Review…");
    direct_.start();

    menu.choose(Command::checkForUpdates);
    site_.deliver();
    ASSERT_EQ(alerts_.shown.size(), 1u) << "a menu check announces what it found";
    alerts_.answer(*alerts_.shown.back().cancelButton);
    // The menu was bound once, before the check, so the item has followed the change by itself.
    EXPECT_TRUE(menu.enabled.at(Command::showUpdateAvailable));
    menu.choose(Command::showUpdateAvailable);
    EXPECT_EQ(alerts_.shown.size(), 2u);
    alerts_.answer(*alerts_.shown.back().cancelButton);

    menu.choose(Command::writeReview);
    EXPECT_EQ(reviewWindowShows_, 1);
    review_->setRating(5);
    review_->setName("Ada");
    review_->setText("Twenty characters or more, easily.");
    review_->send();
    site_.deliver();
    EXPECT_FALSE(menu.enabled.at(Command::writeReview));
    EXPECT_EQ(menu.titles.at(Command::writeReview), "Review Sent");

    // The first four open the same pages as the direct calls. The last two use fixed addresses
    // without installation number or language, and the space in the mail's subject is
    // percent-encoded as %20.
    for (const auto command : {Command::suggestFeature, Command::reviewOnWeb, Command::openHelp,
                               Command::openWhatsNew, Command::buyCoffee, Command::contactSupport}) {
        menu.choose(command);
    }
    const std::string install = InstallPing::installationID("code", machine);
    EXPECT_EQ(desktop_.opened,
              (std::vector<std::string>{FamilySite::idea(install, "de"),
                                        FamilySite::reviewPage(install, "de"), FamilySite::help("de"),
                                        FamilySite::whatsNew("de"), "https://ostrel.example/#coffee",
                                        "mailto:support@ostrel.example?subject=Ostrel%20Code"}));
}

} // namespace
