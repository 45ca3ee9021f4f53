// The real app's desktop services under Xvfb and a private session bus: the providers' keys in a real
// gnome-keyring, notifications through a recording notification service of the tests' own, and the
// launcher's badge, against a core of the tests' own (attention-core.mjs).
#include "gtk/MainContextWait.hpp"
#include "gtk/NotificationServer.hpp"
#include "gtk/RunningApp.hpp"
#include "gtk/SecretTool.hpp"
#include "gtk/XWindows.hpp"
#include "support/ProcessTestSupport.hpp"
#include "support/TemporaryFolder.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

using namespace ostrel;
using namespace ostrel::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Every launcher-entry update on the session bus: the entry, the count and whether it shows.
class LauncherEntryRecorder {
public:
    using Update = std::tuple<std::string, std::int64_t, bool>;

    LauncherEntryRecorder() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        subscription_ = g_dbus_connection_signal_subscribe(
            bus_, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                gpointer self) {
                const char* entry = nullptr;
                GVariant* properties = nullptr;
                g_variant_get(parameters, "(&s@a{sv})", &entry, &properties);
                gint64 count = -1;
                gboolean visible = FALSE;
                g_variant_lookup(properties, "count", "x", &count);
                g_variant_lookup(properties, "count-visible", "b", &visible);
                g_variant_unref(properties);
                static_cast<LauncherEntryRecorder*>(self)->updates.emplace_back(entry, count,
                                                                                visible != FALSE);
            },
            this, nullptr);
    }
    ~LauncherEntryRecorder() {
        g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        g_object_unref(bus_);
    }
    LauncherEntryRecorder(const LauncherEntryRecorder&) = delete;
    LauncherEntryRecorder& operator=(const LauncherEntryRecorder&) = delete;

    std::vector<Update> updates;

private:
    GDBusConnection* bus_;
    unsigned subscription_ = 0;
};

class AppDesktopServices : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* session = std::getenv("OSTREL_TEST_SESSION");
        if (session == nullptr || std::string(session) != "xvfb") {
            ADD_FAILURE() << "run these tests under shell/tests/gtk/run-under-xvfb";
            std::abort(); // never reach the keyring or the desktop of whoever runs them
        }
        // The private bus's own Secret Service, unlocked (an empty password would make it prompt).
        ASSERT_EQ(std::system("printf %s ostrel-test-password | "
                              "gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1"),
                  0);
    }

    AppDesktopServices() {
        writeScript(core_, "exec '" OSTREL_NODE "' '" OSTREL_TEST_CORE "' --boot-file '" +
                               bootFile().string() + "' \"$@\"\n");
    }

    fs::path bootFile() const { return folder_.path() / "boot"; }
    Environment environment() const {
        return {{"OSTREL_CODE_CORE_BIN", core_.string()},
                {"XDG_CONFIG_HOME", folder_.path().string()},
                {"GSK_RENDERER", "cairo"}};
    }

    TemporaryFolder folder_;
    fs::path core_ = folder_.path() / "core";
};

TEST_F(AppDesktopServices, AStoredKeyReachesTheCoresBootLineAndAKeyFromTheCoreIsKept) {
    ASSERT_TRUE(secretTool({"store", "--label=Ostrel Code: anthropic", "service", "Ostrel Code", "account",
                            "anthropic"},
                           "sk-ant-stored-e2e")
                    .succeeded);
    RunningApp app(environment());
    ASSERT_TRUE(
        app.waitForLine("ostrel-code: saved the openai key in the Keychain (from the web UI)", startTime))
        << app.log();

    EXPECT_NE(readFile(bootFile()).value_or("").find(R"("secrets":{"anthropic":"sk-ant-stored-e2e"})"),
              std::string::npos)
        << readFile(bootFile()).value_or("");
    // Where a user looks: the desktop's keyring tool finds the key under the app's service.
    EXPECT_EQ(secretTool({"lookup", "service", "Ostrel Code", "account", "openai"}).output,
              "sk-from-the-core-e2e");
    EXPECT_NE(secretTool({"search", "service", "Ostrel Code", "account", "openai"})
                  .output.find("label = Ostrel Code: openai"),
              std::string::npos);
    for (const char* key : {"sk-ant-stored-e2e", "sk-from-the-core-e2e"}) {
        EXPECT_EQ(app.log().find(key), std::string::npos) << app.log();
    }
}

TEST_F(AppDesktopServices, ANotificationInTheBackgroundOpensItsConversationOnAClick) {
    NotificationServer server({"actions", "body", "body-markup", "sound"});
    LauncherEntryRecorder badge;
    RunningApp app(environment());
    ASSERT_TRUE(app.waitForLine("ostrel-code: web UI loaded", startTime)) << app.log();
    XWindows x;
    const auto window = x.windowTitled(app.pid(), "Code");
    ASSERT_TRUE(window);

    // In front first, then behind another application: only then does the core's news become a
    // notification. The page reports each change of focus, which the app has seen before it; the window
    // may have the focus already, when asking for it again changes nothing, so the test waits for the
    // page's latest report rather than for a new one.
    const auto focusChange = [&](std::optional<WindowID> to, const std::string& report) {
        x.focus(to);
        return waitUntil([&] {
            const std::string log = app.log();
            const auto focus = log.rfind("core: page: focus\n");
            const auto blur = log.rfind("core: page: blur\n");
            const auto latest = focus == std::string::npos  ? blur
                                : blur == std::string::npos ? focus
                                                            : std::max(focus, blur);
            return latest != std::string::npos && log.compare(latest, report.size(), report) == 0;
        });
    };
    ASSERT_TRUE(focusChange(*window, "core: page: focus")) << app.log();
    ASSERT_TRUE(focusChange(std::nullopt, "core: page: blur")) << app.log();

    // The second notification shows that the app has had the service's answer to the first.
    ASSERT_TRUE(waitUntil([&] { return server.received().size() >= 2; })) << app.log();
    const auto notification = server.received()[1];
    EXPECT_EQ(notification.summary, "Ostrel");
    EXPECT_EQ(notification.body, "A conversation waits for your approval.");
    EXPECT_EQ(notification.replacesID, server.received()[0].id) << "one conversation, one notification";

    server.click(notification.id);
    EXPECT_TRUE(waitUntil([&] { return app.log().find("core: page: #/c/c42\n") != std::string::npos; }))
        << app.log();
    EXPECT_TRUE(waitUntil([&] {
        return !badge.updates.empty() &&
               badge.updates.back() ==
                   LauncherEntryRecorder::Update{"application://app.ostrel.Code.desktop", 1, true};
    })) << badge.updates.size();

    // At quit the badge is cleared, once: docks hear each state once.
    kill(app.pid(), SIGTERM);
    ASSERT_TRUE(app.waitForExit(60s));
    EXPECT_TRUE(waitUntil([&] { return !std::get<2>(badge.updates.back()); }));
    for (std::size_t index = 1; index < badge.updates.size(); ++index) {
        EXPECT_NE(badge.updates[index], badge.updates[index - 1])
            << "update " << index << " repeats the one before";
    }
}

} // namespace
