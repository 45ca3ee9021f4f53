// The real app's desktop services under Xvfb and a private session bus: the providers' keys in a real
// gnome-keyring, notifications through a recording notification service of the tests' own, and the
// launcher's badge, against a core of the tests' own (attention-core.mjs) and against the reference core
// with a stand-in model that asks for a command.
#include "StandInProvider.hpp"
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
#include <fstream>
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
    // With the tests' own core; without it, the reference core of the staged tree.
    Environment environment(bool testCore = true) const {
        Environment environment{{"XDG_CONFIG_HOME", folder_.path().string()},
                                {"XDG_DATA_HOME", (folder_.path() / "data").string()},
                                {"GSK_RENDERER", "cairo"}};
        if (testCore) {
            environment.emplace("OSTREL_CODE_CORE_BIN", core_.string());
        }
        return environment;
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

// A turn of the reference core whose model asks to run a command while the person works in another
// application: the notification and the badge call them back, the click brings the conversation forward,
// and the keyboard alone answers the card. Nothing runs before the approval.
TEST_F(AppDesktopServices, AnApprovalWaitingInTheBackgroundIsAnsweredFromTheNotificationByKeyboard) {
    const fs::path project = folder_.path() / "project";
    const fs::path cue = folder_.path() / "person-has-turned-away";
    fs::create_directories(project);
    fs::create_directories(folder_.path() / "data" / "ostrel-code");
    std::ofstream(folder_.path() / "data" / "ostrel-code" / "library.json") << nlohmann::json{
        {"version", 1},
        {"projects", {{{"id", "p-demo"}, {"name", "demo"}, {"path", project.string()}}}},
        {"conversations", nlohmann::json::array()}}.dump();
    ASSERT_TRUE(secretTool({"store", "--label=Ostrel Code: anthropic", "service", "Ostrel Code", "account",
                            "anthropic"},
                           "sk-ant-window-test")
                    .succeeded);
    // The model's first answer waits for the test's cue, so that the person has turned away by then.
    const coretest::StandInProvider model(nlohmann::json::parse(R"({"answers": [
        {"after_file": ")" + cue.string() + R"(", "chunks": ["Let me mark it."],
         "tool_calls": [{"id": "call-1", "name": "run_command", "input": {"argv": ["touch", "approved"]}}]},
        {"chunks": ["Marked."]}]})"));
    NotificationServer server({"actions", "body", "body-markup", "sound"});
    LauncherEntryRecorder badge;
    Environment environment = this->environment(false);
    environment.emplace("OSTREL_CODE_PROVIDER_ROOT", model.root());
    RunningApp app(environment);
    ASSERT_TRUE(app.waitForLine("ostrel-code: web UI loaded", startTime)) << app.log();
    XWindows x;
    const auto window = x.windowTitled(app.pid(), "Code");
    ASSERT_TRUE(window);

    // Once the page shows, a new conversation in the project, and a message typed into its composer.
    ASSERT_TRUE(x.waitForStillPicture(*window, 60s));
    x.focus(*window);
    x.pressKeys({"Control_L", "n"});
    ASSERT_TRUE(waitUntil([&] {
        const auto library = nlohmann::json::parse(
            readFile(folder_.path() / "data" / "ostrel-code" / "library.json").value_or(""), nullptr, false);
        return library.is_object() && !library["conversations"].empty();
    })) << app.log();
    ASSERT_TRUE(x.waitForStillPicture(*window, 60s));
    for (const char* key : {"g", "o", "Return"}) {
        x.pressKey(*window, key);
    }
    ASSERT_EQ(model.waitForChats(1).size(), 1u)
        << (saveScreenshot(fs::path(OSTREL_TEST_ARTIFACTS) / "approval-typed.png"), app.log());

    x.turnToAnotherApplication();
    ASSERT_TRUE(app.waitUntilInFront(false, 60s)) << app.log();
    std::ofstream{cue};

    ASSERT_TRUE(waitUntil([&] { return !server.received().empty(); }))
        << (saveScreenshot(fs::path(OSTREL_TEST_ARTIFACTS) / "approval-no-notification.png"), app.log());
    const auto notification = server.received().back();
    EXPECT_EQ(notification.summary, "demo");
    EXPECT_NE(notification.body.find("is waiting for your approval."), std::string::npos)
        << notification.body;
    EXPECT_TRUE(waitUntil([&] {
        return !badge.updates.empty() &&
               badge.updates.back() ==
                   LauncherEntryRecorder::Update{"application://app.ostrel.Code.desktop", 1, true};
    })) << badge.updates.size();
    EXPECT_FALSE(fs::exists(project / "approved")) << "nothing runs before the approval";

    // The click opens the conversation; the keyboard goes to the window with the first key, as without
    // a window manager nothing else hands it over.
    server.click(notification.id);
    ASSERT_TRUE(x.waitForStillPicture(*window, 60s));
    saveScreenshot(fs::path(OSTREL_TEST_ARTIFACTS) / "approval-card.png");
    // From the question: the choice to always allow the command, Deny, then Approve.
    for (const char* key : {"Tab", "Tab", "Tab", "Return"}) {
        x.pressKey(*window, key);
    }
    EXPECT_TRUE(waitUntil([&] { return fs::exists(project / "approved"); })) << app.log();
    const auto chats = model.waitForChats(2);
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_NE(chats[1]["body"].dump().find("call-1"), std::string::npos) << "the command's result goes back";
    EXPECT_TRUE(waitUntil([&] { return !std::get<2>(badge.updates.back()); })) << "answered: the badge goes";
    ASSERT_TRUE(x.waitForStillPicture(*window, 60s));
    saveScreenshot(fs::path(OSTREL_TEST_ARTIFACTS) / "approval-answered.png");
    EXPECT_EQ(std::vector<std::string>{"approved"}, [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(project)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }()) << "the project holds what was approved, nothing else";
}

} // namespace
