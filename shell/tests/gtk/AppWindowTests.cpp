// The real app under Xvfb with a private session bus, against the reference core.
#include "gtk/ProcessTree.hpp"
#include "gtk/RunningApp.hpp"
#include "gtk/XWindows.hpp"
#include "support/ProcessTestSupport.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace ostrel;
using namespace ostrel::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Drives the built app as a process of its own and judges it from outside, by its log, exit
// status, process tree and X windows. The fixture gives a test its own settings folder, which
// environment() passes to the app. Where a test needs a core that records, waits or fails, it
// writes a shell script, names it in OSTREL_CODE_CORE_BIN and lets the script hand over to the
// reference core. Waits on log lines order the steps, so that a signal or a key press meets the
// app in a known state.
bool isRunning(pid_t pid) {
    return kill(pid, 0) == 0;
}

class AppWindow : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so the setting is in place before an app is
    // launched.
    static void SetUpTestSuite() {
        // A core whose shell died is adopted here, so that the test can see it end.
        becomeSubreaper();
    }

    // Settings of each test's own, so that no test finds the window another one left behind.
    Environment environment(Environment extra = {}) const {
        // Calls within one test name the same folder, which is how a second run finds the size the
        // first one stored.
        extra.emplace("XDG_CONFIG_HOME", config_.path().string());
        return extra;
    }
    fs::path settingsFile() const { return config_.path() / "app.ostrel.Code" / "settings.json"; }

    // GoogleTest builds a new fixture for each test, so the folder starts out new, and it outlives
    // the RunningApp objects local to the test body.
    TemporaryFolder config_;
};

TEST_F(AppWindow, StartsTheReferenceCoreAndShowsItsPage) {
    RunningApp app(environment());
    ASSERT_TRUE(app.waitForLine("ostrel-code: web UI loaded", startTime)) << app.log();
    // The expected path is worked out from the executable: two parent_path() steps take
    // <tree>/bin/<app> to <tree>, and the core lies below its lib folder.
    EXPECT_NE(app.log().find("ostrel-code: core: " +
                             fs::path(OSTREL_APP_EXECUTABLE).parent_path().parent_path().string() +
                             "/lib/ostrel-code/ostrel-code-core, web UI: "),
              std::string::npos)
        << "the core of the staged tree";
    EXPECT_NE(app.log().find("ostrel-code: core health: version "), std::string::npos);

    XWindows x;
    const auto window = x.windowTitled(app.pid(), "Code");
    ASSERT_TRUE(window);
    EXPECT_TRUE(x.isViewable(*window));
    // This is the size without a stored one, since the settings folder is new.
    EXPECT_EQ(x.size(*window), std::make_pair(1280, 820));
    EXPECT_TRUE(x.hasIcon(*window)) << "the app's icon, from the staged share/icons";
    // The page paints a moment after it has loaded.
    EXPECT_TRUE(x.waitForStillPicture(*window, 60s)) << "the window stays blank";
    saveScreenshot(fs::path(OSTREL_TEST_ARTIFACTS) / "main-window.png");
}

TEST_F(AppWindow, TheTokenAppearsInNoLogLineTitleOrCommandLine) {
    // A core that notes its boot line, then runs the reference core with it.
    TemporaryFolder folder;
    const fs::path boot = folder.path() / "boot";
    // The script takes the first line of its standard input, saves it, and sends it on ahead of
    // the rest through cat. IFS= and -r keep spaces and backslashes as they came, so the core
    // receives the same line that the test reads.
    const fs::path core = writeScript(
        folder.path() / "core", "IFS= read -r line\n"
                                "printf '%s\\n' \"$line\" > '" +
                                    boot.string() +
                                    "'\n"
                                    "{ printf '%s\\n' \"$line\"; exec cat; } | exec '" OSTREL_CORE_EXECUTABLE
                                    "' \"$@\"\n");
    RunningApp app(environment({{"OSTREL_CODE_CORE_BIN", core.string()}}));
    ASSERT_TRUE(app.waitForLine("ostrel-code: web UI loaded", startTime)) << app.log();
    const std::string line = readText(boot);
    // The searched text, quotes and colon included, is 9 characters long, so start lands on the
    // token's first character; the substring then runs up to the closing quote.
    const auto start = line.find("\"token\":\"") + 9;
    const std::string token = line.substr(start, line.find('"', start) - start);
    // Checked before the searches, because they mean something only with a real token: an empty
    // string would be found in any text.
    ASSERT_GE(token.size(), 40u) << line;

    EXPECT_EQ(app.log().find(token), std::string::npos) << app.log();
    XWindows x;
    for (const WindowID window : x.windowsOf(app.pid())) {
        EXPECT_EQ(x.titles(window).find(token), std::string::npos);
    }
    for (const pid_t pid : processTree(app.pid())) {
        SCOPED_TRACE(pid);
        // The kernel separates the arguments in cmdline with NUL bytes, so one search over the
        // whole text covers all arguments of the process.
        EXPECT_EQ(readText("/proc/" + std::to_string(pid) + "/cmdline").find(token), std::string::npos);
    }
}

TEST_F(AppWindow, SIGTERMStopsTheCoreInOrderThenQuits) {
    RunningApp app(environment());
    // The pid is noted while the core runs, for the check after the app has gone.
    const auto core = app.corePid(startTime);
    ASSERT_TRUE(core) << app.log();
    ASSERT_TRUE(app.waitForLine("ostrel-code: web UI loaded", startTime)) << app.log();

    kill(app.pid(), SIGTERM);
    // Signal 0 also reaches a process that has ended but was not reaped, so the isRunning check
    // after this wait fails for a leftover zombie as well as for a live core.
    const auto status = app.waitForExit(60s);
    ASSERT_TRUE(status) << app.log();
    // WIFEXITED tells a regular exit from a death by the signal itself, which is what SIGTERM
    // would cause without a handler.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << app.log();
    // The core was stopped and reaped before the app ended.
    EXPECT_FALSE(isRunning(*core));

    const std::string log = app.log();
    // Offsets in the log stand for order in time; 15 is the number of SIGTERM.
    const auto signal = log.find("ostrel-code: received signal 15, quitting\n");
    const auto stopping = log.find("core: shell: stopping the core\n");
    const auto coreStops = log.find("core: ostrel-code-core: stopping: standard input ended\n");
    ASSERT_NE(signal, std::string::npos) << log;
    EXPECT_LT(signal, stopping) << log;
    EXPECT_LT(stopping, coreStops) << "the core stops because its standard input ended\n" << log;
    EXPECT_EQ(log.find("did not stop in time"), std::string::npos) << log;
}

TEST_F(AppWindow, TheWebProcessStartsWhileTheCoreStartsAndThePageLoadsOnceInIt) {
    // A core that starts only once the test lets it, within the supervisor's wait for its ready line.
    TemporaryFolder folder;
    const fs::path go = folder.path() / "go";
    const fs::path core =
        writeScript(folder.path() / "core", "while [ ! -e '" + go.string() +
                                                "' ]; do sleep 0.1; done\n"
                                                "exec '" OSTREL_CORE_EXECUTABLE "' \"$@\"\n");
    RunningApp app(environment({{"OSTREL_CODE_CORE_BIN", core.string()}}));
    std::optional<pid_t> webProcess;
    // The pid is stored inside the condition, so the process that ended the wait is the one
    // compared later.
    ASSERT_TRUE(waitUntil([&] { return (webProcess = webProcessBelow(app.pid())).has_value(); }, 25s))
        << "no web process while the core starts\n"
        << app.log();
    // The core is still held back by its script, so there can be no page to load yet.
    EXPECT_EQ(app.log().find("loading the web UI"), std::string::npos) << app.log();

    // The script tests only that the file exists, so its content does not matter.
    std::ofstream(go) << "go\n";
    ASSERT_TRUE(app.waitForLine("ostrel-code: web UI loaded", startTime)) << app.log();
    // Both sides are optionals: a web process that has gone gives an empty one and fails here just
    // as another pid does.
    EXPECT_EQ(webProcessBelow(app.pid()), webProcess) << "the page went to another web process";
    // The load that started the process left no trace: nothing refused, the page loaded once.
    EXPECT_FALSE(app.waitForLines("ostrel-code: web UI loaded", 2, 3s)) << app.log();
    EXPECT_EQ(app.log().find("blocked a navigation"), std::string::npos) << app.log();
    EXPECT_EQ(app.log().find("the page failed to load"), std::string::npos) << app.log();
}

TEST_F(AppWindow, ACrashedWebProcessReloadsThePage) {
    RunningApp app(environment());
    ASSERT_TRUE(app.waitForLine("ostrel-code: web UI loaded", startTime)) << app.log();
    // Looked up only after the page has loaded, so the process killed below is the one that shows
    // it.
    const auto webProcess = webProcessBelow(app.pid());
    ASSERT_TRUE(webProcess) << "no web process below the app";

    kill(*webProcess, SIGKILL);
    EXPECT_TRUE(app.waitForLine("ostrel-code: error: the web content process ended; reloading", 60s))
        << app.log();
    // Waits for the second such line, because the first load has already left one in the log.
    EXPECT_TRUE(app.waitForLines("ostrel-code: web UI loaded", 2, startTime)) << app.log();
}

TEST_F(AppWindow, ACoreThatFailsFourTimesEndsInTheFailureOverlayAndTryAgainRecoversOnceTheFaultIsGone) {
    TemporaryFolder folder;
    const fs::path fault = folder.path() / "fault";
    // The temporary stream closes at the end of this statement, so the fault is on disk before the
    // app makes its first attempt.
    std::ofstream(fault) << "locked\n";
    // Fails while the fault is there, then runs the reference core.
    const fs::path core =
        writeScript(folder.path() / "core", "if [ -e '" + fault.string() +
                                                "' ]; then\n"
                                                "  echo 'the database is locked' >&2\n"
                                                "  exit 3\n"
                                                "fi\n"
                                                "exec '" OSTREL_CORE_EXECUTABLE "' \"$@\"\n");
    RunningApp app(environment({{"OSTREL_CODE_CORE_BIN", core.string()}}));
    // The exit code in the message is the 3 that the script ends with.
    ASSERT_TRUE(
        app.waitForLine("ostrel-code: core state: failed: Ostrel Code could not start its core: the core "
                        "exited (exit code 3).",
                        startTime))
        << app.log();
    // This line comes before the final failure and is already logged, so a second is enough. The
    // wait for attempt 5 is meant to run out: it shows that no further try follows.
    EXPECT_TRUE(app.waitForLine("ostrel-code: core state: starting (attempt 4)", 1s)) << app.log();
    EXPECT_FALSE(app.waitForLine("ostrel-code: core state: starting (attempt 5)", 1s)) << app.log();
    EXPECT_TRUE(app.waitForLine("core: the database is locked", 1s)) << "the log the overlay shows";
    XWindows x;
    const auto window = x.windowTitled(app.pid(), "Code");
    ASSERT_TRUE(window);
    // The spinner of "Starting Code…" turns; the failure panel stands still.
    EXPECT_TRUE(x.waitForStillPicture(*window, 60s)) << "the overlay does not settle";
    saveScreenshot(fs::path(OSTREL_TEST_ARTIFACTS) / "failure-overlay.png");

    // Return presses Try Again, the overlay's default button.
    fs::remove(fault);
    // The fault has to be gone before the key is pressed, or the new attempt would end in the
    // script's exit 3 again.
    x.pressKey(*window, "Return");
    EXPECT_TRUE(app.waitForLine("ostrel-code: web UI loaded", startTime)) << app.log();
}

TEST_F(AppWindow, ACoreThatCrashesShowsRestartingAndItsPageComesBack) {
    RunningApp app(environment());
    const auto core = app.corePid(startTime);
    ASSERT_TRUE(core) << app.log();
    ASSERT_TRUE(app.waitForLine("ostrel-code: web UI loaded", startTime)) << app.log();

    // SIGKILL cannot be caught, so the core ends without any shutdown of its own.
    kill(*core, SIGKILL);
    ASSERT_TRUE(app.waitForLine("ostrel-code: core state: restarting in ", 60s)) << app.log();
    // "Restarting Code…" stays until the new core's page has loaded.
    saveScreenshot(fs::path(OSTREL_TEST_ARTIFACTS) / "core-restarting.png");
    // The first start logged this state once, so only a second line shows that the replacement
    // core runs.
    EXPECT_TRUE(app.waitForLines("ostrel-code: core state: running", 2, startTime)) << app.log();
    EXPECT_TRUE(app.waitForLines("ostrel-code: web UI loaded", 2, startTime)) << app.log();
}

TEST_F(AppWindow, RemembersTheWindowSizeAcrossRuns) {
    {
        // The inner block ends the first run completely before the second begins.
        RunningApp app(environment());
        ASSERT_TRUE(app.waitForLine("ostrel-code: core state: starting", startTime)) << app.log();
        XWindows x;
        std::optional<WindowID> window;
        // A window can exist before it is mapped, so the condition asks for both and keeps the id
        // for the resize.
        ASSERT_TRUE(waitUntil(
            [&] { return (window = x.windowTitled(app.pid(), "Code")) && x.isViewable(*window); }, 30s));
        x.resize(*window, 1000, 700);
        // Saved while the app runs, as a user's drag of the corner is, well before any quit.
        EXPECT_TRUE(waitUntil(
            [&] {
                // Its place follows the size where the display server tells it (X11).
                return readText(settingsFile()).find("\"OstrelCodeMainWindow\": \"1000 700") !=
                       std::string::npos;
            },
            30s))
            << readText(settingsFile());
        // The exit is awaited because a start beside a running app would only bring that one
        // forward and end.
        kill(app.pid(), SIGTERM);
        ASSERT_TRUE(app.waitForExit(60s));
    }

    RunningApp again(environment());
    XWindows x;
    std::optional<WindowID> window;
    ASSERT_TRUE(waitUntil(
        [&] { return (window = x.windowTitled(again.pid(), "Code")) && x.isViewable(*window); }, startTime));
    // The stored 1000 by 700 has to win over the 1280 by 820 of a first start.
    EXPECT_EQ(x.size(*window), std::make_pair(1000, 700));
}

TEST_F(AppWindow, ASecondStartBringsTheFirstForwardAndEnds) {
    RunningApp first(environment());
    ASSERT_TRUE(first.waitForLine("ostrel-code: web UI loaded", startTime)) << first.log();
    const auto core = first.corePid(1s);
    XWindows x;
    const auto window = x.windowTitled(first.pid(), "Code");
    ASSERT_TRUE(window);

    // Closing the window leaves the app and its core running.
    x.close(*window);
    ASSERT_TRUE(waitUntil([&] { return !x.isViewable(*window); }, 30s));
    EXPECT_TRUE(isRunning(first.pid()));
    EXPECT_TRUE(isRunning(*core));

    // Started with the same settings while the first app runs without a visible window.
    RunningApp second(environment());
    const auto status = second.waitForExit(60s);
    ASSERT_TRUE(status) << second.log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    // The whole log is compared, not searched, so a second start that went on to launch a core or
    // load a page would fail here.
    EXPECT_EQ(second.log(), "ostrel-code: another Ostrel Code is running (pid " +
                                std::to_string(first.pid()) + "); bringing it forward\n");
    EXPECT_TRUE(x.windowsOf(second.pid()).empty());
    // The id from before the close is used again, so the same window has to return, not a new one.
    EXPECT_TRUE(waitUntil([&] { return x.isViewable(*window); }, 30s)) << "the first window came back";
}

TEST_F(AppWindow, AKilledAppLeavesNoCoreBehind) {
    RunningApp app(environment());
    const auto core = app.corePid(startTime);
    ASSERT_TRUE(core) << app.log();
    ASSERT_TRUE(app.waitForLine("core state: running", startTime)) << app.log();

    // SIGKILL leaves the app no chance to stop its core, unlike the SIGTERM test above.
    kill(app.pid(), SIGKILL);
    ASSERT_TRUE(app.waitForExit(30s));
    // The core's group ends: by itself once its standard input closes, else by the lifeline's signals.
    EXPECT_TRUE(waitForGroupToEnd(*core, 30s));
}

} // namespace
