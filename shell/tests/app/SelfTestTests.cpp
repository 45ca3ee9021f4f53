/*
 * Runs the app's built-in self test against a fake window, page and display, and compares the
 * lines it writes to standard error. A test launches the delegate, reports the core as running and
 * signals the first page load; from there the self test goes on through timers, calls to the core
 * and main-thread jobs, which settle() runs until none is left. FakeDriver answers the scripts and
 * records presses, clicks and navigations, so a test can break one thing and see which checks
 * fail. No real time passes in the waits, because the driver only notes their lengths.
 */
#include "AppFakes.hpp"
#include "app/AppDelegate.hpp"
#include "support/CapturedStandardError.hpp"
#include "support/RawHTTPServer.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <sstream>

using namespace ostrel;
using namespace ostrel::testing;
using nlohmann::json;

namespace {

// The main window, its page and the display as the self test meets them: a page that answers the
// test's scripts the way the core's web UI does, keys and clicks that reach it, and waits that run when
// the test lets them.
struct FakeDriver final : SelfTestDriver {
    // The page.
    json probe;
    // windowPoint() turns this page position into 80,822, the point that the click and the hit
    // test must use.
    json button = {{"found", true}, {"x", 80}, {"y", 792}, {"hit", true}, {"top", "BUTTON.ghost-button"}};
    std::set<std::string> pageSees{"k", "period", "Return"}; // keysyms whose Ctrl press the page gets
    bool selectAllWorks = true;
    std::optional<std::string> hostAfterNavigation; // the page left when set
    // When set, answer() is not even asked, so the page neither records keys nor gets a text area.
    // The self test then reports no keys and -1 selected characters.
    bool scriptsFail = false;
    // The window and the display.
    std::optional<std::string> missingInput;
    bool active = true;
    bool focused = true;
    HitTest hit{"WebKitWebView", true, {{"WebKitWebView", false}, {"AdwBin", true}}};
    // Runs at mouse up. launched() puts in a handler that opens the settings window unless a test
    // has already set one.
    std::function<void()> onClick;
    // What happened.
    std::vector<double> delays;
    // Run first in, first out by settle(), whatever their delays.
    std::deque<std::function<void()>> timers;
    std::vector<std::string> events;

    std::optional<std::string> inputUnavailable() const override { return missingInput; }
    // Nothing runs here: the delay is kept for the test to compare, and the work waits until
    // settle() takes it.
    void after(Seconds delay, std::function<void()> work) override {
        delays.push_back(delay.count());
        timers.push_back(std::move(work));
    }
    // The answer is delivered before this returns, so a script needs no round of settle() of its
    // own.
    void runScript(const std::string& body, std::function<void(std::optional<json>)> done) override {
        done(scriptsFail ? std::nullopt : answer(body));
    }
    bool appActive() const override { return active; }
    bool mainWindowActive() const override { return active; }
    bool pageHasFocus() const override { return focused; }
    void bringToFront() override { events.push_back("front"); }
    void pressPrimaryKey(std::string_view keysym) override {
        events.push_back("ctrl+" + std::string(keysym));
        static const std::map<std::string, std::string, std::less<>> keys{
            {"k", "k"}, {"period", "."}, {"Return", "Enter"}};
        // A press counts only once the page's recorder is installed and if nothing swallows the
        // key on its way. Leaving a keysym out of pageSees plays an accelerator that takes it
        // first; one added there needs an entry in the table above, as the lookup is not checked.
        if (recording_ && pageSees.contains(std::string(keysym))) {
            seen_.push_back(keys.find(keysym)->second);
        }
    }
    bool clickMenu(const std::string& title) override {
        events.push_back("menu " + title);
        // The menu and selectAllInPage() lead to the same selection but record different events,
        // so a test can tell which way the self test took.
        if (title == "Select All") {
            selectAll("select all (menu)");
        }
        return true;
    }
    void selectAllInPage() override { selectAll("select all (page)"); }
    // The page begins 30 units below the window's top edge, so a click sent with unconverted page
    // coordinates would show up in the recorded events and in hitTest().
    WindowPoint windowPoint(double pageX, double pageY) const override { return {pageX, pageY + 30}; }
    void mouseDown(WindowPoint point) override { events.push_back("down " + describe(point)); }
    void mouseUp(WindowPoint point) override {
        // Recorded before the handler runs, so the click stands in the list ahead of whatever it
        // sets off.
        events.push_back("up " + describe(point));
        if (onClick) {
            onClick();
        }
    }
    HitTest hitTest(WindowPoint point) const override {
        // Fails the test if the self test asks about a point other than the converted centre of
        // its click.
        EXPECT_EQ(describe(point), "80,822");
        return hit;
    }

private:
    static std::string describe(WindowPoint point) {
        std::ostringstream text;
        // A stream writes 80 where std::to_string would write 80.000000.
        text << point.x << "," << point.y;
        return text.str();
    }
    void selectAll(const char* event) {
        events.push_back(event);
        if (textArea_ && selectAllWorks) {
            // The length of 'selftest text', which the script puts into the text area. Without
            // that text area nothing can be selected, so the count stays 0.
            selected_ = 13;
        }
    }
    // Unless a test sets hostAfterNavigation, the page stays on its first host, which is how a
    // blocked navigation looks from inside the page.
    std::string host() const { return hostAfterNavigation.value_or(probe.value("host", "")); }
    // Scripts are recognised by their text: a whole body, a beginning or a telling fragment. A
    // script reworded in the self test must be changed here too, or it ends in the failure at the
    // bottom and gets no answer.
    std::optional<json> answer(const std::string& body) {
        const auto has = [&](const char* fragment) { return body.find(fragment) != std::string::npos; };
        if (body.starts_with("return { children")) {
            return probe;
        }
        if (has("window.__selftestKeys = [];")) {
            // Keys are taken down only if the installed listener looks at the Ctrl key; one that
            // does not would miss the presses that this test is about.
            recording_ = has("e.ctrlKey");
            return true;
        }
        if (body == "return window.__selftestKeys;") {
            return seen_;
        }
        if (has("t.value = 'selftest text'")) {
            textArea_ = true;
            return true;
        }
        if (has("t.selectionEnd - t.selectionStart")) {
            return selected_;
        }
        if (has("button[aria-label=\"Settings\"]")) {
            return button;
        }
        if (body.starts_with("location.href = '")) {
            // The opening text up to and including the quote is 17 characters long, so the address
            // runs from there to the next quote. The host is left as it is.
            events.push_back("navigate " + body.substr(17, body.find('\'', 17) - 17));
            return true;
        }
        if (body == "return location.host;") {
            return host();
        }
        if (body == "return location.protocol + '//' + location.host;") {
            return "http://" + host();
        }
        if (has("KeyboardEvent('keydown', {key: 'Escape'") || has("new DragEvent('drop'")) {
            return true;
        }
        ADD_FAILURE() << "a script the page does not know: " << body;
        return std::nullopt;
    }

    bool recording_ = false;
    std::vector<std::string> seen_;
    bool textArea_ = false;
    int selected_ = 0;
};

class SelfTestRun : public ::testing::Test {
protected:
    // The probe describes a healthy page: two elements, no query and the address of the listening
    // server. The port is known only at run time, and core_ is already built when this body runs.
    SelfTestRun() {
        driver_->probe = {
            {"children", 2}, {"host", host()}, {"search", ""}, {"title", "Code"}, {"adapter", "function"}};
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(core_.port()); }

    // The app launched in self-test mode (or with the variable as given), its core running.
    std::shared_ptr<AppDelegate> launched(std::optional<std::string> selfTest = "1") {
        Environment env{{"HOME", "/home/u"}};
        if (selfTest) {
            env.emplace("OSTREL_CODE_SELFTEST", *selfTest);
        }
        AppDelegate::Services services{application_, mainThread_, calls_, badge_,
                                       desktop_,     settings_,   direct_};
        services.superviseCore = [this](SupervisorConfig) { return supervisor_; };
        services.files = {[](const std::string&) { return true; }, [](const std::string&) { return false; }};
        // Gives away the fixture's only driver, so a test can launch just one app in self-test
        // mode. driver_ goes on pointing at the same object after the move.
        services.makeSelfTestDriver = [this] {
            ++driversMade_;
            return std::move(driverOwned_);
        };
        auto delegate = AppDelegate::make(env, std::filesystem::path("/res"), std::move(services));
        delegate->willFinishLaunching();
        delegate->didFinishLaunching();
        // The page's Settings button opens the settings window, as the core's page asks for it.
        if (driver_->onClick == nullptr) {
            // Holds a plain pointer, because a shared one stored in the driver would keep the
            // delegate alive for as long as the driver lives.
            driver_->onClick = [this, delegate = delegate.get()] {
                delegate->pageCommands()->openSettingsWindow(std::nullopt);
                if (delegate->pageCommands()->settingsWindow()) {
                    // Read at the time of the click, so the address a fault put into settingsPath_
                    // is the one the window shows.
                    application_.settingsView->textValue = settingsPath_;
                }
            };
        }
        return delegate;
    }
    // Plays the supervisor's report that the core is up, with the port of the listening server so
    // that the health request reaches it. The page load is left to the caller, since it is what
    // starts the self test.
    void runCore(AppDelegate& delegate) {
        delegate.coreStateChanged({CoreState::Running{core_.port(), "T", BootProtocol::shell}});
        settle();
    }
    // Runs the test's waits, the main thread's jobs and the calls to the core until nothing is left.
    void settle() {
        for (;;) {
            calls_->runAll();
            mainThread_->drain();
            // Main-thread jobs may have queued new calls, so these go first. A timer fires only
            // when both queues are quiet, which keeps a wait from overtaking the answer to a
            // request.
            if (!calls_->calls.empty()) {
                continue;
            }
            if (driver_->timers.empty()) {
                return;
            }
            // Taken off the queue before it runs, as the work may queue the next wait.
            auto next = std::move(driver_->timers.front());
            driver_->timers.pop_front();
            next();
        }
    }
    // The self test's lines of a whole run, from the first page load to the end.
    std::vector<std::string> run(AppDelegate& delegate) {
        // Capturing starts before the load, so no line of the run is lost; lines of the app that
        // are not the self test's are dropped below.
        CapturedStandardError log;
        delegate.windowController()->loadFinished();
        settle();
        std::vector<std::string> lines;
        std::istringstream in(log.read());
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("ostrel-code: selftest: ")) {
                // Cuts the prefix, which is 23 characters long with its last blank.
                lines.push_back(line.substr(23));
            }
        }
        return lines;
    }
    static std::vector<std::string> failures(const std::vector<std::string>& lines) {
        std::vector<std::string> failed;
        for (const auto& line : lines) {
            if (line.starts_with("FAIL ")) {
                // The blank in "FAIL " matters: it keeps out the verdict, as in "FAILED (2),
                // quitting", which would otherwise count as one more failed check.
                failed.push_back(line.substr(5));
            }
        }
        return failed;
    }

    RawHTTPServer core_{RawHTTPServer::answer(200, R"({"status":"ok","version":"1.2.3"})")};
    std::unique_ptr<FakeDriver> driverOwned_ = std::make_unique<FakeDriver>();
    // Must be declared after driverOwned_, whose pointer it copies while the members are being
    // built.
    FakeDriver* driver_ = driverOwned_.get();
    int driversMade_ = 0;
    std::string settingsPath_ = "/settings";
    FakeApplication application_;
    std::shared_ptr<QueuedMainThread> mainThread_ = std::make_shared<QueuedMainThread>();
    std::shared_ptr<QueuedCalls> calls_ = std::make_shared<QueuedCalls>();
    FakeBadge badge_;
    FakeDesktop desktop_;
    TemporaryFolder folder_;
    SettingsWriter settings_{
        std::make_shared<SettingsStore>(folder_.path() / "settings.json", [](const std::string&) {})};
    FakeDirectServices direct_;
    std::shared_ptr<FakeSupervisor> supervisor_ = std::make_shared<FakeSupervisor>();
};

TEST_F(SelfTestRun, AWorkingAppPassesEveryCheckInOrderAndQuits) {
    auto delegate = launched();
    runCore(*delegate);
    const auto lines = run(*delegate);

    // The same list stands in all three key lines, because the self test presses all three keys
    // before it reads what the page saw.
    const std::string seen = R"((seen: ["k", ".", "Enter"]))";
    // Compared word for word and in order, so a new, moved or reworded check must be entered here.
    // The lines say Cmd where the driver is asked for Ctrl, as the events below show.
    const std::vector<std::string> expected{
        "ok page rendered (2 top elements, title \"Code\")",
        "ok page origin is the local listener (" + host() + ")",
        "ok the token is not in the page address",
        "info page shell adapter: function",
        "ok the web view has the window's keyboard focus",
        "ok GET /api/health with the token",
        "ok Cmd+K reaches the page " + seen,
        "ok Cmd+. reaches the page " + seen,
        "ok Cmd+Return reaches the page " + seen,
        "info app active true, window key true",
        "ok Edit > Select All reaches the page (13 characters selected)",
        "info settings button " + driver_->button.dump(),
        "ok nothing lies over the Settings button (top element: BUTTON.ghost-button)",
        "ok a mouse click on Settings opens the settings window",
        "ok the settings window shows /settings (/settings)",
        "ok the settings window is titled \"Code Settings\"",
        "ok the web view is the AppKit view under a click on Settings",
        R"(info AppKit view under the click: WebKitWebView; overlay views: ["WebKitWebView hidden=false", "AdwBin hidden=true"])",
        "ok navigation to another host is blocked (still on " + host() + ")",
        "ok navigation to a file is blocked (still on http://" + host() + ")",
        "info a file drop outside the chat is cancelled by the page: true",
        "PASSED, quitting",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(driver_->events,
              (std::vector<std::string>{"front", "ctrl+k", "ctrl+period", "ctrl+Return", "menu Edit",
                                        "menu Select All", "select all (menu)", "down 80,822", "up 80,822",
                                        "navigate https://example.com/", "navigate file:///etc/hosts"}));
    // Together 8.11 seconds of waiting that this test does not spend. The first is the pause after
    // the page load, the last the one between the verdict and quitting.
    EXPECT_EQ(driver_->delays, (std::vector<double>{1.5, 0.15, 0.15, 0.15, 0.3, 0.5, 0.5, 0.2, 0.08, 0.08,
                                                    0.8, 1.5, 0.3, 0.8, 0.8, 0.3}));
    EXPECT_EQ(delegate->pageCommands()->settingsWindow(), nullptr) << "the settings window was closed";
    EXPECT_EQ(application_.terminated, 1);
}

// A fault of the window, the page or the display, and the checks it fails.
struct Fault {
    const char* name;
    // Called before the launch with the driver and the path the settings window will show.
    std::function<void(FakeDriver&, std::string& settingsPath)> arrange;
    // The texts after "FAIL ", in the order they are written. Their number must also be the one in
    // the verdict.
    std::vector<std::string> failed;
};

class SelfTestFault : public SelfTestRun, public ::testing::WithParamInterface<Fault> {};

TEST_P(SelfTestFault, FailsItsOwnChecksAndTheRunGoesOnToTheVerdict) {
    // Has to come before launched(), which would otherwise install its own click handler and start
    // the app on a page that still works.
    GetParam().arrange(*driver_, settingsPath_);
    auto delegate = launched();
    runCore(*delegate);
    const auto lines = run(*delegate);
    EXPECT_EQ(failures(lines), GetParam().failed);
    ASSERT_FALSE(lines.empty());
    // With two failed checks the line reads "FAILED (2), quitting": a failure is counted and does
    // not cut the run short.
    EXPECT_EQ(lines.back(), "FAILED (" + std::to_string(GetParam().failed.size()) + "), quitting");
    EXPECT_EQ(application_.terminated, 1);
}

// Each row breaks one thing and lists all the checks that may fail from it, so a check that fails
// along with another unexpectedly is caught as well. GoogleTest uses the rows' names as test
// names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Faults, SelfTestFault,
    ::testing::Values(
        Fault{"TokenInTheAddress",
              [](FakeDriver& page, auto&) { page.probe["search"] = "?token=abc"; },
              {"the token is not in the page address"}},
        Fault{"PageElsewhere",
              [](FakeDriver& page, auto&) { page.probe["host"] = "localhost:4100"; },
              {"page origin is the local listener (localhost:4100)"}},
        Fault{"EmptyPage",
              [](FakeDriver& page, auto&) { page.probe["children"] = 0; },
              {"page rendered (0 top elements, title \"Code\")"}},
        Fault{"WebViewWithoutFocus",
              [](FakeDriver& page, auto&) { page.focused = false; },
              {"the web view has the window's keyboard focus"}},
        Fault{"AcceleratorSwallowsCtrlPeriod",
              [](FakeDriver& page, auto&) { page.pageSees.erase("period"); },
              {R"(Cmd+. reaches the page (seen: ["k", "Enter"]))"}},
        Fault{"SelectAllMissesThePage",
              [](FakeDriver& page, auto&) { page.selectAllWorks = false; },
              {"Edit > Select All reaches the page (0 characters selected)"}},
        Fault{"SomethingOverTheSettingsButton",
              [](FakeDriver& page, auto&) {
                  // The click itself still opens the window, because the fake runs its handler
                  // without looking at what lies on top. So only the check of the covering element
                  // fails.
                  page.button["hit"] = false;
                  page.button["top"] = "DIV.scrim";
              },
              {"nothing lies over the Settings button (top element: DIV.scrim)"}},
        Fault{"ClickOpensNothing",
              [](FakeDriver& page, auto&) { page.onClick = [] {}; },
              {"a mouse click on Settings opens the settings window"}},
        Fault{"SettingsWindowAtTheWrongAddress",
              [](FakeDriver&, std::string& path) { path = "/"; },
              {"the settings window shows /settings (/)"}},
        Fault{"ClickLandsOutsideTheWebView",
              [](FakeDriver& page, auto&) {
                  // Changes only what the hit test reports; the click before it still works, which
                  // keeps the failure to this one check.
                  page.hit.inPage = false;
                  page.hit.typeName = "GtkPopoverMenuBar";
              },
              {"the web view is the AppKit view under a click on Settings"}},
        Fault{"PageLeavesTheCore",
              [](FakeDriver& page, auto&) { page.hostAfterNavigation = "example.com"; },
              {"navigation to another host is blocked (still on example.com)",
               "navigation to a file is blocked (still on http://example.com)"}},
        // Missing values count as missing, and the navigation checks still compare the pages' hosts.
        Fault{"NoSettingsButton",
              [](FakeDriver& page, auto&) {
                  // With no "top" in the answer the line shows "?". The steps that need the button
                  // add no failures of their own, so its absence is counted once.
                  page.button = {{"found", false}};
              },
              {"nothing lies over the Settings button (top element: ?)"}},
        Fault{"ScriptsThatCannotRun",
              [](FakeDriver& page, auto&) { page.scriptsFail = true; },
              {"page rendered (0 top elements, title \"\")", "page origin is the local listener ()",
               "Cmd+K reaches the page (seen: [])", "Cmd+. reaches the page (seen: [])",
               "Cmd+Return reaches the page (seen: [])",
               "Edit > Select All reaches the page (-1 characters selected)",
               "nothing lies over the Settings button (top element: ?)",
               "navigation to a file is blocked (still on )"}},
        Fault{"NoXTest",
              [](FakeDriver& page, auto&) { page.missingInput = "the X server has no XTest extension"; },
              {"synthesised keys and clicks cannot reach the window: the X server has no XTest extension"}}),
    [](const ::testing::TestParamInfo<Fault>& fault) { return std::string(fault.param.name); });

TEST_F(SelfTestRun, WithoutKeysAndClicksNothingIsPressedOrClicked) {
    driver_->missingInput = "the display is not an X11 display, and only X11 has XTest";
    auto delegate = launched();
    runCore(*delegate);
    run(*delegate);
    // No bringing to front, key, menu or mouse event is left. Select All takes the direct way into
    // the page, and the navigations need only scripts, so both still run.
    EXPECT_EQ(driver_->events, (std::vector<std::string>{"select all (page)", "navigate https://example.com/",
                                                         "navigate file:///etc/hosts"}));
}

TEST_F(SelfTestRun, AClickWhileTheAppIsInactiveIsOnlyReported) {
    // Clears both the app's and the window's active state, since the fake answers the two
    // questions from this one field.
    driver_->active = false;
    auto delegate = launched();
    runCore(*delegate);
    const auto lines = run(*delegate);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "info app active false, window key false"), lines.end());
    // The click does open the window here, but the line is an "info" and not an "ok", so neither
    // result could change the verdict.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "info mouse click while inactive opened the settings window: true"),
              lines.end());
    EXPECT_EQ(std::count(driver_->events.begin(), driver_->events.end(), "select all (page)"), 1)
        << "Select All goes to the web view directly";
    EXPECT_EQ(lines.back(), "PASSED, quitting");
}

TEST_F(SelfTestRun, WithoutACoreClientTheHealthCheckFails) {
    auto delegate = launched();
    runCore(*delegate);
    delegate->windowController()->loadFinished();
    // The core stops before the run starts.
    delegate->coreStateChanged({CoreState::Stopped{}});
    CapturedStandardError log;
    settle();
    EXPECT_NE(log.read().find("ostrel-code: selftest: FAIL no core client\n"), std::string::npos);
}

TEST_F(SelfTestRun, ASettingsPageStillLoadingIsGivenAFewMoreSeconds) {
    auto delegate = launched();
    int reads = 0;
    // Replaces the handler from launched(), so that the settings page can answer differently from
    // one read to the next.
    driver_->onClick = [&] {
        delegate->pageCommands()->openSettingsWindow(std::nullopt);
        application_.settingsView->textSequence = [&reads]() -> std::optional<std::string> {
            // Reads one to three give "blank" and the fourth gives "/settings", so a check that
            // looked only once would fail.
            return ++reads < 4 ? "blank" : "/settings";
        };
    };
    runCore(*delegate);
    const auto lines = run(*delegate);
    // The early reads must leave no trace: only the last result is reported, as a single "ok".
    EXPECT_EQ(failures(lines), std::vector<std::string>{});
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ok the settings window shows /settings (/settings)"),
              lines.end());
}

TEST_F(SelfTestRun, RunsOnceAfterTheFirstLoad) {
    auto delegate = launched();
    runCore(*delegate);
    // settle() is left out between the two loads, so the second arrives while the first run is
    // still waiting to start.
    delegate->windowController()->loadFinished();
    delegate->windowController()->loadFinished();
    EXPECT_EQ(driver_->delays, std::vector<double>{1.5}) << "a reload schedules no second run";
}

TEST_F(SelfTestRun, ACoreThatFailsForGoodEndsTheRunWithTheFailureOverlay) {
    auto delegate = launched();
    // Begins after the launch, because the whole output is compared below, including the line
    // about the core's state.
    CapturedStandardError log;
    delegate->coreStateChanged({CoreState::Failed{"Ostrel Code could not start its core: boom.", {"boom"}}});
    EXPECT_EQ(log.read(), "ostrel-code: core state: failed: Ostrel Code could not start its core: boom.\n"
                          "ostrel-code: selftest: FAIL the core failed to start\n"
                          "ostrel-code: selftest: FAILED (1), quitting\n");
    EXPECT_TRUE(std::holds_alternative<StatusModel::Failed>(delegate->windowController()->status().phase()));
    // The verdict is already written at this point, but quitting waits on a timer that only
    // settle() runs.
    EXPECT_EQ(application_.terminated, 0);
    settle();
    EXPECT_EQ(application_.terminated, 1) << "0.3 seconds after the verdict";
    // The wait of 1.5 seconds is missing, as no page has loaded: the failed core alone brings the
    // verdict.
    EXPECT_EQ(driver_->delays, std::vector<double>{0.3});
}

TEST_F(SelfTestRun, OnlyTheValueOneMakesASelfTest) {
    // Unset, "0", "true" and a "1" with a trailing blank: the value must match exactly, without
    // trimming or other words for yes.
    for (const std::optional<std::string>& value : {std::optional<std::string>{}, {"0"}, {"true"}, {"1 "}}) {
        SCOPED_TRACE(value.value_or("unset"));
        auto delegate = launched(value);
        runCore(*delegate);
        delegate->windowController()->loadFinished();
        // The load would have started a run in self-test mode. No driver being asked for also
        // means that the fixture still owns its own for the launch below.
        EXPECT_EQ(driversMade_, 0);
    }
    // The counterpart to the zeros above: it shows that the counter does rise when the mode is on.
    auto delegate = launched("1");
    EXPECT_EQ(driversMade_, 1);
}

} // namespace
