// The real app under Xvfb against pages that misbehave, served by a core of the tests' own
// (misbehaving-core.mjs), with a browser and mail program of the test's own that note what they get.
#include "gtk/ProcessTree.hpp"
#include "gtk/RunningApp.hpp"
#include "gtk/XWindows.hpp"
#include "support/ProcessTestSupport.hpp"
#include "support/TemporaryFolder.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace ostrel;
using namespace ostrel::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class MisbehavingPage : public ::testing::Test {
protected:
    // The app with the core serving the page of that kind, and the test's own program as the desktop's
    // browser and mail program.
    Environment environment(const std::string& kind) const {
        const fs::path core =
            writeScript(folder_.path() / "core", "exec '" OSTREL_NODE "' '" OSTREL_TEST_SOURCE_DIR
                                                 "/gtk/misbehaving-core.mjs' \"$@\"\n");
        // Notes each address with the signals it was started with ignored (a mask in hexadecimal).
        const fs::path opener =
            writeScript(folder_.path() / "opener",
                        "printf '%s %s\\n' \"$1\" \"$(sed -n 's/^SigIgn:\\t//p' /proc/$$/status)\" >> '" +
                            opened().string() + "'\n");
        const fs::path config = folder_.path() / "config";
        const fs::path applications = folder_.path() / "data" / "applications";
        fs::create_directories(config);
        fs::create_directories(applications);
        std::ofstream(applications / "test-opener.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test Opener\nNoDisplay=true\nExec=" << opener.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n";
        std::ofstream(config / "mimeapps.list") << "[Default Applications]\n"
                                                   "x-scheme-handler/http=test-opener.desktop\n"
                                                   "x-scheme-handler/https=test-opener.desktop\n"
                                                   "x-scheme-handler/mailto=test-opener.desktop\n";
        return {{"OSTREL_CODE_CORE_BIN", core.string()},
                {"OSTREL_TEST_PAGE", kind},
                {"XDG_CONFIG_HOME", config.string()},
                {"XDG_DATA_HOME", (folder_.path() / "data").string()}};
    }
    fs::path opened() const { return folder_.path() / "opened"; }

    TemporaryFolder folder_;
};

// The process that owns the name on the session bus, if one does.
std::optional<pid_t> ownerOf(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return std::nullopt;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_object_unref(bus);
    if (reply == nullptr) {
        return std::nullopt;
    }
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
}

// The app's main window once its page has loaded, after a moment for the page to settle.
std::optional<WindowID> loadedWindow(RunningApp& app, XWindows& x) {
    if (!app.waitForLine("ostrel-code: web UI loaded", startTime)) {
        return std::nullopt;
    }
    const auto window = x.windowTitled(app.pid(), "Code");
    std::this_thread::sleep_for(1s);
    return window;
}

// Whether the mask of ignored signals from /proc holds SIGPIPE.
bool ignoresSigpipe(const std::string& hexadecimalMask) {
    return (std::stoull(hexadecimalMask, nullptr, 16) >> (SIGPIPE - 1)) & 1;
}

TEST_F(MisbehavingPage, ReloadPageBringsBackAPageStuckInAScript) {
    RunningApp app(environment("stuck"));
    XWindows x;
    const auto window = loadedWindow(app, x);
    ASSERT_TRUE(window) << app.log();
    // As a person would: a click on the page, which does not answer, then Reload Page until it is back.
    x.focus(*window);
    x.click(*window, 640, 400, 1);
    EXPECT_TRUE(waitUntil(
        [&] {
            x.pressKeys({"Control_L", "r"});
            return app.waitForLines("ostrel-code: web UI loaded", 2, 5s);
        },
        90s))
        << app.log();
    EXPECT_TRUE(app.waitForLine("ostrel-code: error: the page does not answer; ending its web process", 1s))
        << app.log();
}

TEST_F(MisbehavingPage, APagesConfirmationGoesWithItsWebProcess) {
    RunningApp app(environment("confirm"));
    ASSERT_TRUE(app.waitForLine("ostrel-code: web UI loaded", startTime)) << app.log();
    XWindows x;
    ASSERT_TRUE(waitUntil([&] { return x.viewableWindows(app.pid()) == 2; }, 30s)) << "no confirmation shown";
    const auto webProcess = webProcessBelow(app.pid());
    ASSERT_TRUE(webProcess);

    kill(*webProcess, SIGKILL);
    ASSERT_TRUE(app.waitForLines("ostrel-code: web UI loaded", 2, 60s)) << app.log();
    // The reloaded page is calm: what is still on screen besides the window is the stale question.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(x.viewableWindows(app.pid()), 1u);
    EXPECT_FALSE(app.waitForLine("core: GET /answer?true", 1s)) << app.log();
}

TEST_F(MisbehavingPage, AFirstLoadThatFailsShowsTheFailureAndTryAgainLoadsThePage) {
    RunningApp app(environment("reset"));
    ASSERT_TRUE(app.waitForLine("ostrel-code: error: the page failed to load: ", startTime)) << app.log();
    XWindows x;
    const auto window = x.windowTitled(app.pid(), "Code");
    ASSERT_TRUE(window);
    // The spinner of "Starting Code…" turns; the failure panel stands still.
    std::size_t last = 0;
    int stillFor = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            const std::size_t now = x.picture(*window);
            stillFor = now == last && x.colours(*window) > 8 ? stillFor + 1 : 0;
            last = now;
            return stillFor >= 10;
        },
        60s))
        << "the overlay does not settle";
    saveScreenshot(fs::path(OSTREL_TEST_ARTIFACTS) / "page-load-failure.png");

    // Return presses Try Again, the panel's default button: the page loads this time.
    x.pressKey(*window, "Return");
    EXPECT_TRUE(app.waitForLine("ostrel-code: web UI loaded", 60s)) << app.log();
    EXPECT_FALSE(app.waitForLine("core state: starting (attempt 2)", 1s)) << "the core was not restarted";
}

TEST_F(MisbehavingPage, APageGetsOneFolderPickerAtATime) {
    RunningApp app(environment("pickers"));
    ASSERT_TRUE(app.waitForLine("core: GET /report?without-folder=99", startTime)) << app.log();
    XWindows x;
    // The picker is the app's own, or the desktop portal's where one runs.
    ASSERT_TRUE(waitUntil([&] { return x.viewableWindows() >= 2; }, 30s));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(x.viewableWindows(), 2u) << "the window and one picker";
}

TEST_F(MisbehavingPage, AFileInputInAFrameOpensNoFilePanel) {
    RunningApp app(environment("files"));
    ASSERT_TRUE(app.waitForLine("core: GET /frame", startTime)) << app.log();
    XWindows x;
    const auto window = loadedWindow(app, x);
    ASSERT_TRUE(window) << app.log();

    x.click(*window, 640, 600, 1);
    EXPECT_FALSE(waitUntil([&] { return x.viewableWindows() > 1; }, 3s))
        << "the frame's input opened a panel";
    // The same input in the main frame's page does open one.
    x.click(*window, 640, 200, 1);
    EXPECT_TRUE(waitUntil([&] { return x.viewableWindows() > 1; }, 30s));
}

TEST_F(MisbehavingPage, FramesGetTheirSrcdocDocumentsButThePageCannotGoBlank) {
    RunningApp app(environment("frames"));
    EXPECT_TRUE(app.waitForLine("core: GET /srcdoc-loaded", startTime)) << app.log();
    // The page's own try to go blank gives way to the core's page at once.
    EXPECT_TRUE(app.waitForLine("ostrel-code: blocked a navigation to about:", 60s)) << app.log();
    EXPECT_TRUE(app.waitForLines("core: GET /?token=", 2, 60s)) << app.log();
}

TEST_F(MisbehavingPage, TheFolderPickerIsTheDesktopPortalsWhereOneRuns) {
    // The desktop's portal on the test's own session bus; the bus starts its GTK backend when asked.
    Environment portalEnvironment = currentEnvironment();
    portalEnvironment.insert_or_assign("XDG_CURRENT_DESKTOP", "GNOME");
    SpawnOptions options;
    options.stdinFromNull = true;
    options.outputToNull = true;
    const auto portal = ProcessSpawner::spawn(OSTREL_DESKTOP_PORTAL, {}, portalEnvironment, options);
    ASSERT_TRUE(waitUntil([] { return ownerOf("org.freedesktop.portal.Desktop").has_value(); }, 30s));

    RunningApp app(environment("picker"));
    ASSERT_TRUE(app.waitForLine("ostrel-code: web UI loaded", startTime)) << app.log();
    XWindows x;
    std::optional<pid_t> backend;
    EXPECT_TRUE(waitUntil(
        [&] {
            backend = ownerOf("org.freedesktop.impl.portal.desktop.gtk");
            return backend && x.viewableWindows(*backend) > 0;
        },
        60s))
        << "no picker of the portal's";
    EXPECT_EQ(x.viewableWindows(app.pid()), 1u) << "a picker of the app's own";
    saveScreenshot(fs::path(OSTREL_TEST_ARTIFACTS) / "portal-folder-picker.png");
    portal->signalGroup(SIGTERM);
    ProcessSpawner::waitForExit(portal->pid);
}

TEST_F(MisbehavingPage, LinksReachTheDesktopsProgramsAsAClickWouldAndWithoutAttachments) {
    RunningApp app(environment("links"));
    XWindows x;
    const auto window = loadedWindow(app, x);
    ASSERT_TRUE(window) << app.log();

    // The context menu's first item, Open Link, on the outside link: the menu opens just below and to the
    // right of the pointer.
    x.click(*window, 640, 200, 3);
    std::this_thread::sleep_for(1s);
    x.click(*window, 700, 222, 1);
    ASSERT_TRUE(waitUntil([&] { return readText(opened()).find('\n') != std::string::npos; }, 30s))
        << app.log();
    // A click on the mail link.
    x.click(*window, 640, 600, 1);
    const auto lines = [&] {
        const std::string text = readText(opened());
        return std::count(text.begin(), text.end(), '\n');
    };
    ASSERT_TRUE(waitUntil([&] { return lines() >= 2; }, 30s)) << readText(opened()) << app.log();

    std::istringstream noted(readText(opened()));
    std::string address;
    std::string ignored;
    noted >> address >> ignored;
    EXPECT_EQ(address, "https://outside.example/docs");
    EXPECT_FALSE(ignoresSigpipe(ignored)) << "the browser got SIGPIPE ignored: " << ignored;
    noted >> address >> ignored;
    EXPECT_EQ(address, "mailto:help@example.com?subject=Hello&body=Hi");
    EXPECT_FALSE(ignoresSigpipe(ignored)) << ignored;
}

} // namespace
