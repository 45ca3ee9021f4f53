// The real app as a Wayland client of Weston, started headless by run-under-weston with the test desk
// (weston/TestDesk.c), at the output scale that run-under-weston was given: the page paints sharp at that
// scale, the desktop's activation token brings the window forward from a second start and from a
// notification's click (and nothing else does), and Ctrl+Q, typed on the desk's keyboard, quits in order.
#include "gtk/MainContextWait.hpp"
#include "gtk/NotificationServer.hpp"
#include "gtk/RunningApp.hpp"
#include "gtk/WestonDesk.hpp"
#include "support/ProcessTestSupport.hpp"
#include "support/TemporaryFolder.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace ostrel;
using namespace ostrel::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// How many pixels of the picture have exactly this colour.
std::size_t pixelsOfColour(const fs::path& picture, guint8 red, guint8 green, guint8 blue) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(picture.c_str(), nullptr);
    if (pixbuf == nullptr) {
        return 0;
    }
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::size_t count = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
        for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
            const guint8* pixel = pixels + y * stride + x * channels;
            count += pixel[0] == red && pixel[1] == green && pixel[2] == blue;
        }
    }
    g_object_unref(pixbuf);
    return count;
}

class WaylandSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* session = std::getenv("OSTREL_TEST_SESSION");
        if (session == nullptr || std::string(session) != "weston") {
            ADD_FAILURE() << "run these tests under shell/tests/gtk/run-under-weston";
            std::abort(); // never reach the keyring or the desktop of whoever runs them
        }
        // A core whose shell ended is adopted here, so that the test can see it end.
        becomeSubreaper();
        // The private bus's own Secret Service, unlocked: a core that hands over a key would otherwise
        // bring up the keyring's password prompt, which takes the focus.
        ASSERT_EQ(std::system("printf %s ostrel-test-password | "
                              "gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1"),
                  0);
    }

    // The app with the test's own settings, against the staged reference core or the one given.
    Environment environment(Environment extra = {}) const {
        extra.emplace("XDG_CONFIG_HOME", config_.path().string());
        extra.emplace("GSK_RENDERER", "cairo");
        return extra;
    }
    // Against a core of the tests' own (attention-core.mjs) whose page reports what it sees as
    // "core: page: <what>": its scale, each change of focus, each hash; from ready on, its core says
    // every second that a conversation waits for the user.
    Environment withAttentionCore() const {
        const fs::path core = core_.path() / "core";
        writeScript(core, "exec '" OSTREL_NODE "' '" OSTREL_TEST_SOURCE_DIR
                          "/gtk/attention-core.mjs' --boot-file '" +
                              (core_.path() / "boot").string() + "' \"$@\"\n");
        return environment({{"OSTREL_CODE_CORE_BIN", core.string()}});
    }
    // Whether the page's latest report of the focus is that it has it: the app sees itself in front.
    static bool pageHasFocus(const RunningApp& app) {
        const std::string log = app.log();
        const auto focus = log.rfind("core: page: focus\n");
        const auto blur = log.rfind("core: page: blur\n");
        return focus != std::string::npos && (blur == std::string::npos || focus > blur);
    }

    // The app, started and with its page loaded, in front.
    void startInFront(RunningApp& app) {
        ASSERT_TRUE(app.waitForLine("ostrel-code: web UI loaded", startTime)) << app.log();
        ASSERT_TRUE(waitUntil([&] { return inFront(app.pid()); }, 30s)) << desk_.log();
        // GTK asks the desktop to activate each window it presents, and the answer may come after the
        // window has the focus: once it has come, it cannot take the focus back from a later window.
        const std::string window = "app.ostrel.Code (pid " + std::to_string(app.pid()) + ")";
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::string log = desk_.log();
                return log.find("bring " + window) != std::string::npos ||
                       log.find("brought " + window) != std::string::npos;
            },
            30s))
            << desk_.log();
    }
    // Whether the process's window has the keyboard focus and the shell shows it as the active window.
    bool inFront(pid_t pid) const {
        const auto focus = desk_.focus();
        return focus && focus->pid == pid && focus->active;
    }

    // Another application's window opens and takes the focus, as a person's next program does.
    void anotherWindowInFront() {
        other_ = std::make_unique<RunningProgram>("weston-flower");
        ASSERT_GT(other_->pid, 0) << "weston-flower did not start";
        ASSERT_TRUE(waitUntil([&] { return inFront(other_->pid); }, 30s)) << desk_.log();
    }

    fs::path artifact(const std::string& name) const {
        return fs::path(OSTREL_TEST_ARTIFACTS) /
               ("wayland-scale-" + std::to_string(desk_.outputScale()) + "-" + name);
    }

    // A program of the desktop's, ended with the test.
    struct RunningProgram {
        explicit RunningProgram(const char* program) {
            char* arguments[] = {const_cast<char*>(program), nullptr};
            if (posix_spawnp(&pid, program, nullptr, nullptr, arguments, environ) != 0) {
                pid = 0;
            }
        }
        ~RunningProgram() {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
        RunningProgram(const RunningProgram&) = delete;
        RunningProgram& operator=(const RunningProgram&) = delete;
        pid_t pid = 0;
    };

    WestonDesk desk_;
    TemporaryFolder config_;
    TemporaryFolder core_;
    std::unique_ptr<RunningProgram> other_;
};

TEST_F(WaylandSession, ThePagePaintsSharpAtTheOutputsScale) {
    RunningApp app(environment());
    startInFront(app);

    // GTK draws its window in buffers of the output's scale: the compositor shows them pixel for pixel
    // instead of enlarging them, so the text stays sharp.
    std::optional<WestonDesk::Focus> window;
    EXPECT_TRUE(waitUntil(
        [&] { return (window = desk_.focus()) && window->bufferScale == desk_.outputScale(); }, 30s))
        << (window ? window->bufferScale : 0) << " at output scale " << desk_.outputScale();

    // The page's own pixels reach the screen: its primary button's colour, over an area that grows with
    // the square of the scale.
    const fs::path shot = artifact("page.png");
    std::size_t accent = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            return desk_.screenshot(shot) &&
                   (accent = pixelsOfColour(shot, 0x51, 0x61, 0xf0)) >=
                       std::size_t(1000 * desk_.outputScale() * desk_.outputScale());
        },
        30s))
        << accent << " pixels of the page's accent colour in " << shot;
}

TEST_F(WaylandSession, ASecondStartBringsTheWindowForwardWithTheDesktopsToken) {
    RunningApp first(withAttentionCore());
    startInFront(first);
    anotherWindowInFront();
    ASSERT_TRUE(waitUntil([&] { return !pageHasFocus(first); }, 30s)) << first.log() << desk_.log();

    RunningApp second(environment({{"XDG_ACTIVATION_TOKEN", desk_.token()}}));
    const auto status = second.waitForExit(60s);
    ASSERT_TRUE(status) << second.log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(second.log(), "ostrel-code: another Ostrel Code is running (pid " +
                                std::to_string(first.pid()) + "); bringing it forward\n");
    EXPECT_TRUE(waitUntil([&] { return inFront(first.pid()); }, 30s)) << desk_.log();
    EXPECT_NE(desk_.log().find("test desk: brought app.ostrel.Code (pid " + std::to_string(first.pid()) +
                               ") forward"),
              std::string::npos)
        << desk_.log();
    EXPECT_TRUE(waitUntil([&] { return pageHasFocus(first); }, 30s)) << first.log();
    EXPECT_TRUE(desk_.screenshot(artifact("second-start.png")));
}

TEST_F(WaylandSession, ANotificationsClickBringsTheWindowForwardWithTheDesktopsToken) {
    NotificationServer server({"actions", "body", "body-markup", "sound"});
    RunningApp app(withAttentionCore());
    startInFront(app);
    // The page renders for the output's scale.
    EXPECT_TRUE(app.waitForLine("core: page: scale " + std::to_string(desk_.outputScale()), 30s))
        << app.log();
    anotherWindowInFront();

    // In the background, the core's news becomes a notification; its click comes with the desktop's token.
    ASSERT_TRUE(waitUntil([&] { return !server.received().empty(); })) << app.log();
    server.click(server.received().back().id, desk_.token());
    EXPECT_TRUE(waitUntil([&] { return app.log().find("core: page: #/c/c42\n") != std::string::npos; }))
        << app.log();
    // The desktop honoured the token: the window is in front with the keyboard. (Whether the shell
    // shows it active too waits on the app's next frame, which a busy machine may hold back.)
    EXPECT_TRUE(waitUntil([&] {
        const auto focus = desk_.focus();
        return focus && focus->pid == app.pid() &&
               desk_.log().find("brought app.ostrel.Code (pid " + std::to_string(app.pid()) + ") forward") !=
                   std::string::npos;
    })) << desk_.log();
    // The app sees itself in front again: its page has the focus.
    EXPECT_TRUE(waitUntil([&] { return pageHasFocus(app); })) << app.log();
    EXPECT_TRUE(desk_.screenshot(artifact("notification-click.png")));
}

// The compositor places the window; its saved size holds, and the place saved in an X11 session is kept
// for the next one.
TEST_F(WaylandSession, TheWindowOpensAtItsSavedSizeAndCtrlQStopsTheCoreInOrderThenQuits) {
    const fs::path settings = config_.path() / "app.ostrel.Code" / "settings.json";
    fs::create_directories(settings.parent_path());
    const std::string saved = R"({"OstrelCodeMainWindow": "900 600 at 400 300"})";
    std::ofstream(settings) << saved;
    RunningApp app(environment());
    const auto core = app.corePid(startTime);
    ASSERT_TRUE(core) << app.log();
    startInFront(app);
    const auto window = desk_.focus();
    ASSERT_TRUE(window);
    EXPECT_EQ(std::make_pair(window->width, window->height), std::make_pair(900, 600));

    ASSERT_TRUE(desk_.type("ctrl+q")) << desk_.log();
    const auto status = app.waitForExit(60s);
    ASSERT_TRUE(status) << app.log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << app.log();
    EXPECT_TRUE(waitForGroupToEnd(*core, 30s));
    const std::string log = app.log();
    const auto stopping = log.find("core: shell: stopping the core\n");
    const auto coreStops = log.find("core: ostrel-code-core: stopping: standard input ended\n");
    ASSERT_NE(stopping, std::string::npos) << log;
    EXPECT_LT(stopping, coreStops) << "the core stops because its standard input ended\n" << log;
    EXPECT_EQ(log.find("did not stop in time"), std::string::npos) << log;
    EXPECT_EQ(readFile(settings).value_or(""), saved);
}

// The self test's keys and clicks go through XTest: here it says that it needs X11 for them, runs every
// check that needs none, and fails for want of the rest.
TEST_F(WaylandSession, TheSelfTestSaysItNeedsX11ForItsInputAndRunsItsOtherChecks) {
    RunningApp app(environment({{"OSTREL_CODE_SELFTEST", "1"}}));
    ASSERT_TRUE(app.waitForExit(startTime)) << app.log();
    const std::string log = app.log();
    EXPECT_NE(log.find("ostrel-code: selftest: FAIL synthesised keys and clicks cannot reach the window: the "
                       "display is not an X11 display, and only X11 has XTest\n"),
              std::string::npos)
        << log;
    for (const char* check :
         {"page rendered", "page origin is the local listener", "the token is not in the page address",
          "the web view has the window's keyboard focus", "GET /api/health with the token",
          "Edit > Select All reaches the page", "nothing lies over the Settings button",
          "the web view is the AppKit view under a click on Settings",
          "navigation to another host is blocked", "navigation to a file is blocked"}) {
        EXPECT_NE(log.find(std::string("ostrel-code: selftest: ok ") + check), std::string::npos)
            << check << "\n"
            << log;
    }
    EXPECT_NE(log.find("ostrel-code: selftest: FAILED (1), quitting\n"), std::string::npos) << log;
}

} // namespace
