/*
 * Plays the updater and the user against SelfUpdate and checks the phases, window contents, alerts
 * and opened addresses that come out. The driver gets its updater and its window from factories,
 * which here return one shared FakeUpdater and a FakeWindow that writes into a record kept by the
 * fixture. A test calls install first, then reports progress through the driver's own callbacks,
 * since the fake updater reports nothing back. Clicks are made through the actions the driver
 * handed to the window factory, and alert buttons through alerts_.answer.
 */
#include "AppFakes.hpp"
#include "app/distribution/SelfUpdate.hpp"
#include "app/distribution/UpdateAlerts.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::testing;
using Bar = SelfUpdateView::Bar;
using Button = SelfUpdateView::Button;
using Phase = SelfUpdateProgress::Phase;

namespace {

// Only counts calls. checkForUpdates triggers no callback, so a test that wants a phase after
// install must report it to the driver itself.
class FakeUpdater final : public InPlaceUpdater {
public:
    std::optional<std::string> start() override {
        ++starts;
        return refusal;
    }
    void checkForUpdates() override { ++checks; }

    // While empty, start succeeds. A text here is returned as the reason for not starting, and the
    // driver must then not go on to checkForUpdates.
    std::optional<std::string> refusal;
    int starts = 0;
    int checks = 0;
};

// What the test can see of the progress window.
struct WindowRecord {
    // Counts constructions and never falls, so 2 means that a window was closed and another one
    // made.
    int opened = 0;
    // Goes down again when a window is destroyed, so 0 means that the driver holds no window.
    int open = 0;
    int broughtToFront = 0;
    // Contents in the order they were shown, across all windows of the test. The last one is what
    // the user would see now.
    std::vector<SelfUpdateView::Content> shown;
    // Stays callable after its window is gone, which lets a test click again on a window that has
    // already closed.
    SelfUpdate::Actions actions;
};

// The driver owns this object and may destroy it at any phase, so everything a test checks lives
// in the record, which has to outlive it.
class FakeWindow final : public SelfUpdate::Window {
public:
    explicit FakeWindow(WindowRecord& record) : record_(record) {
        ++record_.opened;
        ++record_.open;
    }
    // Destruction is the only sign of closing that the tests look at.
    ~FakeWindow() override { --record_.open; }
    void show(const SelfUpdateView::Content& content) override { record_.shown.push_back(content); }
    void bringToFront() override { ++record_.broughtToFront; }

private:
    WindowRecord& record_;
};

const UpdateManifest update{
    "2.0",        200,  "https://ostrel.example/code", "https://ostrel.example/code-2.0.tar.gz", std::nullopt,
    std::nullopt, false};

class SelfUpdateTest : public ::testing::Test {
protected:
    SelfUpdateTest() {
        // Both factories capture the fixture and run only when the driver needs them. The updater
        // factory returns the same object each time, so updatersMade_ counts requests for an
        // updater, not distinct updaters.
        driver_ = SelfUpdate::make({[this](std::weak_ptr<UpdaterDriver>) {
                                        ++updatersMade_;
                                        return updater_;
                                    },
                                    [this](SelfUpdate::Actions actions) {
                                        // Replaces the actions of an earlier window, so a test
                                        // always clicks on the newest one.
                                        window_.actions = std::move(actions);
                                        return std::make_unique<FakeWindow>(window_);
                                    },
                                    alerts_, [this](const std::string& url) { opened_.push_back(url); },
                                    "ostrel.example"});
    }

    // Needs at least one shown content: back() on an empty vector is undefined.
    const SelfUpdateView::Content& content() const { return window_.shown.back(); }
    // A cancel callback that counts its calls.
    UpdaterDriver::Action counting(int& calls) {
        // Holds a reference to the counter, so the counter must live as long as the driver may
        // still call the callback.
        return [&calls] { ++calls; };
    }

    std::shared_ptr<FakeUpdater> updater_ = std::make_shared<FakeUpdater>();
    FakeAlerts alerts_;
    WindowRecord window_;
    std::vector<std::string> opened_;
    int updatersMade_ = 0;
    // Declared last so that this reference is dropped first: a window still open at that point
    // writes to window_ in its destructor.
    std::shared_ptr<SelfUpdate> driver_;
};

} // namespace

TEST_F(SelfUpdateTest, PhasesOfAnUpdate) {
    driver_->install(update);
    EXPECT_EQ(updater_->starts, 1);
    EXPECT_EQ(updater_->checks, 1);
    EXPECT_EQ(window_.open, 1);

    const auto indeterminate = Bar{Bar::Kind::indeterminate, 0};
    const auto determinate = [](double fraction) { return Bar{Bar::Kind::determinate, fraction}; };
    int cancels = 0;
    struct Step {
        const char* name;
        std::function<void()> report;
        Phase phase;
        SelfUpdateView::Content content;
    };
    // The steps run in order on one driver and build on each other. With a length of 1000, the
    // first 250 bytes give 0.25; another 900 make 1150, which is held at 1.0 instead of going past
    // the end of the bar.
    const Step steps[] = {
        {"check started",
         [&] { driver_->checkStarted(counting(cancels)); },
         Phase::preparing(),
         {"Getting ready…", indeterminate, Button::cancel}},
        {"download started",
         [&] { driver_->downloadStarted(counting(cancels)); },
         Phase::downloading(std::nullopt),
         {"Downloading…", indeterminate, Button::cancel}},
        {"length known",
         [&] { driver_->expectedLength(1000); },
         Phase::downloading(0.0),
         {"Downloading…", determinate(0), Button::cancel}},
        {"data",
         [&] { driver_->receivedData(250); },
         Phase::downloading(0.25),
         {"Downloading…", determinate(0.25), Button::cancel}},
        {"more data than expected",
         [&] { driver_->receivedData(900); },
         Phase::downloading(1.0),
         {"Downloading…", determinate(1), Button::cancel}},
        {"unpacking",
         [&] { driver_->unpackStarted(); },
         Phase::installing(),
         {"Installing. Ostrel Code opens again in a moment.", indeterminate, Button::none}},
        {"the app does not quit",
         [&] { driver_->installing(false, [] {}); },
         Phase::waitingToQuit(),
         {"Ostrel Code needs to quit to finish. Then click Restart Code.",
          {Bar::Kind::hidden, 0},
          Button::restart}},
        {"the app quits",
         [&] { driver_->installing(true, [] {}); },
         Phase::installing(),
         {"Installing. Ostrel Code opens again in a moment.", indeterminate, Button::none}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.report();
        // The phase is read from the driver and the content from the window, so a phase that
        // changes without being shown fails here too.
        EXPECT_EQ(driver_->progress().phase(), step.phase);
        EXPECT_EQ(content(), step.content);
    }
    EXPECT_EQ(window_.opened, 1) << "one window throughout";

    window_.actions.cancel(); // Escape after unpacking began: nothing to cancel any more
    EXPECT_EQ(cancels, 0);
}

TEST_F(SelfUpdateTest, ADownloadOfUnknownLengthStaysIndeterminate) {
    driver_->install(update);
    driver_->downloadStarted([] {});
    // No expectedLength comes before the data, so there is nothing to divide by and 200 received
    // bytes must not produce a fraction.
    driver_->receivedData(100);
    driver_->receivedData(100);
    EXPECT_EQ(driver_->progress().phase(), Phase::downloading(std::nullopt));
    EXPECT_EQ(content(),
              (SelfUpdateView::Content{"Downloading…", {Bar::Kind::indeterminate, 0}, Button::cancel}));
}

TEST_F(SelfUpdateTest, ANewDownloadStartsCountingAgain) {
    driver_->install(update);
    driver_->downloadStarted([] {});
    driver_->expectedLength(100);
    driver_->receivedData(100);
    // Has to clear the bytes of the first download. 100 of 400 is 0.25; if the earlier 100 were
    // still counted, the result would be 0.5.
    driver_->downloadStarted([] {});
    driver_->expectedLength(400);
    driver_->receivedData(100);
    EXPECT_EQ(driver_->progress().phase(), Phase::downloading(0.25));
}

TEST_F(SelfUpdateTest, CancelClosesTheWindowAndCancelsTheDownload) {
    int cancels = 0;
    driver_->install(update);
    // This callback is not counted. The one given with the download takes over, and it is the one
    // that cancel has to run.
    driver_->checkStarted([] {});
    driver_->downloadStarted(counting(cancels));
    window_.actions.cancel();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(window_.open, 0);
    EXPECT_FALSE(driver_->isWindowOpen());

    // The record still holds the closed window's actions, so this is a second click after the
    // cancel has been spent.
    window_.actions.cancel();
    EXPECT_EQ(cancels, 1) << "the callback is taken once";
}

TEST_F(SelfUpdateTest, RestartAsksTheUpdaterToQuitAgainAndKeepsTheWindow) {
    int retries = 0;
    driver_->install(update);
    // The false argument reports that the app did not quit, which puts the driver into the waiting
    // phase. Unlike a cancel callback, the retry callback is kept after use, so two clicks give
    // two calls.
    driver_->installing(false, counting(retries));
    EXPECT_EQ(window_.broughtToFront, 1) << "the user sees why the app waits";
    window_.actions.quit();
    window_.actions.quit();
    EXPECT_EQ(retries, 2);
    EXPECT_EQ(window_.open, 1);
}

TEST_F(SelfUpdateTest, APhaseReopensAClosedWindow) {
    driver_->install(update);
    driver_->checkStarted([] {});
    // Closes the window but does not stop the driver from taking reports: the next phase makes a
    // second window.
    window_.actions.cancel();
    ASSERT_EQ(window_.open, 0);
    driver_->downloadStarted([] {});
    EXPECT_EQ(window_.open, 1);
    EXPECT_EQ(window_.opened, 2);
    EXPECT_EQ(content().status, "Downloading…");
}

TEST_F(SelfUpdateTest, ASecondInstallBringsTheWindowForward) {
    driver_->install(update);
    // An update is already under way, so this must neither ask for another check nor make another
    // updater.
    driver_->install(update);
    EXPECT_EQ(window_.broughtToFront, 1);
    EXPECT_EQ(updater_->checks, 1);
    EXPECT_EQ(updatersMade_, 1);
}

TEST_F(SelfUpdateTest, EveryFailureEndsInTheFallbackAlert) {
    struct Case {
        const char* name;
        UpdateManifest update;
        std::function<void()> fail;
        std::size_t button;
        std::vector<std::string> opened;
    };
    // A copy, because the shared manifest is constant and the other cases need its file address.
    UpdateManifest withoutFile = update;
    withoutFile.file.reset();
    // The button is the index of the answer: 0 is Download and 1 is Cancel. Download opens the
    // file's address when the manifest has one and the page's address otherwise; Cancel opens
    // nothing.
    const Case cases[] = {
        {"the updater failed",
         update,
         [&] { driver_->failed("the download's signature does not match"); },
         0,
         {"https://ostrel.example/code-2.0.tar.gz"}},
        {"no update found",
         update,
         [&] { driver_->noUpdateFound("no newer build"); },
         0,
         {"https://ostrel.example/code-2.0.tar.gz"}},
        {"without a file, the download page",
         withoutFile,
         [&] { driver_->failed("no file"); },
         0,
         {"https://ostrel.example/code"}},
        {"cancel", update, [&] { driver_->failed("full disk"); }, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes are shared by all cases, so the earlier alert and address must go before the
        // counts below can speak for this case alone.
        alerts_.shown.clear();
        opened_.clear();
        // The same driver is used again after each failure, so this also checks that a failed
        // update leaves it ready for the next install.
        driver_->install(c.update);
        driver_->downloadStarted([] {});
        c.fail();
        EXPECT_EQ(window_.open, 0);
        ASSERT_EQ(alerts_.shown.size(), 1u);
        // One expected alert serves every case: the reason passed to failed or noUpdateFound does
        // not appear in it.
        EXPECT_EQ(
            alerts_.shown[0],
            (Alert{Alert::Style::standard,
                   "Code could not install the update",
                   "Download it from ostrel.example instead and unpack it in place of this installation. "
                   "Your conversations and settings stay.",
                   {"Download", "Cancel"},
                   0,
                   1}));
        alerts_.answer(c.button);
        EXPECT_EQ(opened_, c.opened);
    }
    EXPECT_EQ(updatersMade_, 1) << "the updater is kept for the run";
}

TEST_F(SelfUpdateTest, AnUpdaterThatCannotStartIsNotKept) {
    // Must be set before install, because the driver makes and starts its updater there.
    updater_->refusal = "the installation did not come from the maker's archive";
    driver_->install(update);
    // The window opens only once the updater has started, so a refusal goes straight to the alert.
    EXPECT_EQ(window_.opened, 0);
    EXPECT_EQ(updater_->checks, 0);
    ASSERT_EQ(alerts_.shown.size(), 1u);
    alerts_.answer(0);
    EXPECT_EQ(opened_, std::vector<std::string>{*update.file});

    // The refused updater was dropped, so the next install asks the factory again and the count
    // goes to 2. The factory returns the same fake, so its single check belongs to this second
    // attempt.
    updater_->refusal.reset();
    driver_->install(update);
    EXPECT_EQ(updatersMade_, 2);
    EXPECT_EQ(updater_->checks, 1);
}

TEST_F(SelfUpdateTest, ACopyThatOthersUpdateSaysWhoUpdatesIt) {
    struct Case {
        InstallationKind kind;
        const char* message;
    };
    const Case cases[] = {
        {InstallationKind::systemPackage, "Code is updated by the system's package manager"},
        {InstallationKind::developmentBuild, "This is a development build of Code"},
        {InstallationKind::other, "Code cannot update this copy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        alerts_.shown.clear();
        // The fixture's driver is made without an installation kind and updates in place, so each
        // kind here needs a driver of its own. The window factory ignores its actions because no
        // window may open.
        const auto driver = SelfUpdate::make(
            {[this](std::weak_ptr<UpdaterDriver>) {
                 ++updatersMade_;
                 return updater_;
             },
             [this](SelfUpdate::Actions) { return std::make_unique<FakeWindow>(window_); }, alerts_,
             [this](const std::string& url) { opened_.push_back(url); }, "ostrel.example", c.kind});
        driver->install(update);
        // Never reset in the loop, so it also covers the kinds already tried.
        EXPECT_EQ(updatersMade_, 0) << "no in-place update";
        EXPECT_EQ(window_.opened, 0);
        ASSERT_EQ(alerts_.shown.size(), 1u);
        EXPECT_EQ(alerts_.shown[0].message, c.message);
        EXPECT_EQ(alerts_.shown[0].buttons, std::vector<std::string>{"OK"});
        // The literal message above pins the wording; this pins that the driver shows the whole
        // alert built for this kind and host.
        EXPECT_EQ(alerts_.shown[0], UpdateAlerts::notUpdatedInPlace(c.kind, "ostrel.example"));
        // A copy that something else keeps up to date must not invite the user to replace it by
        // hand.
        EXPECT_EQ(alerts_.shown[0].informativeText.find("Download it from"), std::string::npos);
        alerts_.answer(0);
        EXPECT_TRUE(opened_.empty());
    }
}
