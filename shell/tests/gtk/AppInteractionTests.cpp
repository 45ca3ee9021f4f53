// The real app used as a person uses it, under Xvfb with a window manager (openbox) and a private
// session bus: the window's close button and keys, the menus opened and chosen with the mouse, typing,
// and the accessibility tree as a screen reader reads it. Against cores of the tests' own.
#include "gtk/AccessibilityTree.hpp"
#include "gtk/MainContextWait.hpp"
#include "gtk/NotificationServer.hpp"
#include "gtk/RunningApp.hpp"
#include "gtk/XWindows.hpp"
#include "support/ChildOutput.hpp"
#include "support/ProcessTestSupport.hpp"
#include "support/RawHTTPServer.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace ostrel;
using namespace ostrel::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

void xdotool(const std::string& arguments) {
    ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

// Runs the default main context (where the notification service answers) for a while.
void keepAnswering(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(5ms);
    }
}

class AppInteraction : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The private bus's own Secret Service, unlocked: a core that hands over a key would otherwise
        // bring up the keyring's password prompt, which takes the focus.
        ASSERT_EQ(std::system("printf %s ostrel-test-password | "
                              "gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1"),
                  0);
    }

    // The app against one of the tests' cores, with the test's own settings.
    Environment environment(const char* core, Environment extra = {}) const {
        const fs::path script = folder_.path() / "core";
        writeScript(script, std::string("exec '" OSTREL_NODE "' '" OSTREL_TEST_SOURCE_DIR "/gtk/") + core +
                                "' --boot-file '" + (folder_.path() / "boot").string() + "' \"$@\"\n");
        extra.emplace("OSTREL_CODE_CORE_BIN", script.string());
        extra.emplace("XDG_CONFIG_HOME", config_.path().string());
        extra.emplace("GSK_RENDERER", "cairo");
        return extra;
    }
    fs::path settingsFile() const { return config_.path() / "app.ostrel.Code" / "settings.json"; }
    std::string settingsText() const { return readFile(settingsFile()).value_or(""); }

    WindowID shownWindow(RunningApp& app, const std::string& title) {
        std::optional<WindowID> window;
        EXPECT_TRUE(
            waitUntil([&] { return (window = x_.windowTitled(app.pid(), title)) && x_.isViewable(*window); },
                      startTime))
            << "no window titled " << title << "\n"
            << app.log();
        return window.value_or(0);
    }
    bool pageReported(RunningApp& app, const std::string& what) {
        return app.waitForLine("core: page: " + what, 30s).has_value();
    }

    // A menu of the main window's menu bar, open, as a screen reader finds it: its list of items and the
    // window the list shows in.
    struct OpenMenu {
        AccessibilityTree::Element list;
        WindowID popup;
    };

    // Opens a menu of the main window's menu bar with the mouse, once its item (any, when empty) shows.
    std::optional<OpenMenu> openMenu(RunningApp& app, const std::string& menu, const std::string& item = "") {
        const auto window = tree_.window(app.pid(), "Code", 30s);
        EXPECT_TRUE(window) << "no main window in the accessibility tree";
        const auto title = window ? window->find("menu item", menu) : std::nullopt;
        const auto titleAt = title ? title->extents() : std::nullopt;
        EXPECT_TRUE(titleAt) << "no menu " << menu;
        if (!titleAt) {
            return std::nullopt;
        }
        const auto [windowX, windowY] = x_.position(shownWindow(app, "Code"));
        x_.click(windowX + (*titleAt)[0] + (*titleAt)[2] / 2, windowY + (*titleAt)[1] + (*titleAt)[3] / 2);

        std::optional<WindowID> popup;
        EXPECT_TRUE(waitUntil(
            [&] { return (popup = x_.shownWindowOfType(app.pid(), "_NET_WM_WINDOW_TYPE_MENU")).has_value(); },
            30s))
            << "the menu " << menu << " did not open";
        std::optional<AccessibilityTree::Element> list;
        const bool shown =
            popup && waitUntil(
                         [&] {
                             for (auto& child : title->children()) {
                                 if (child.role() == "menu") {
                                     list = std::move(child);
                                 }
                             }
                             std::optional<AccessibilityTree::Element> entry;
                             return list && (item.empty() || (entry = list->find("menu item", item))) &&
                                    list->extents() && (*list->extents())[2] > 0 &&
                                    (!entry || (entry->extents() && (*entry->extents())[2] > 0));
                         },
                         30s);
        EXPECT_TRUE(shown) << "no item " << item << " in the menu " << menu;
        return shown ? std::optional<OpenMenu>(OpenMenu{std::move(*list), *popup}) : std::nullopt;
    }

    // Opens a menu with the mouse and clicks one of its items, finding both where a screen reader finds
    // them.
    void chooseFromMenu(RunningApp& app, const std::string& menu, const std::string& item) {
        const auto open = openMenu(app, menu, item);
        ASSERT_TRUE(open);
        const auto entry = open->list.find("menu item", item);
        ASSERT_TRUE(entry && entry->extents());
        // The menu's elements are placed relative to the menu, which is a window of its own.
        const auto listAt = *open->list.extents();
        const auto entryAt = *entry->extents();
        const auto [popupX, popupY] = x_.position(open->popup);
        x_.click(popupX + entryAt[0] - listAt[0] + entryAt[2] / 2,
                 popupY + entryAt[1] - listAt[1] + entryAt[3] / 2);
        ASSERT_TRUE(
            waitUntil([&] { return !x_.shownWindowOfType(app.pid(), "_NET_WM_WINDOW_TYPE_MENU"); }, 30s))
            << "the menu stayed open after " << item;
    }

    // First: the accessibility registry runs before any app starts, so that the app registers with it.
    AccessibilityTree tree_;
    TemporaryFolder folder_;
    TemporaryFolder config_;
    XWindows x_;
};

TEST_F(AppInteraction, OnceTheMainWindowIsClosedTheCoresNewsBecomeANotification) {
    NotificationServer server({"actions", "body", "body-markup", "sound"});
    RunningApp app(environment("attention-core.mjs"));
    ASSERT_TRUE(app.waitForLine("ostrel-code: web UI loaded", startTime)) << app.log();
    const WindowID window = shownWindow(app, "Code");
    // In front, the core's news (every second) is no notification. One from before the window came to
    // the front may still be on its way, so counting starts a moment after.
    ASSERT_TRUE(app.waitUntilInFront(true, 60s)) << app.log();
    keepAnswering(1s);
    const auto before = server.received().size();
    keepAnswering(3s);
    EXPECT_EQ(server.received().size(), before);

    // The window manager's close button, as a person closes the window.
    x_.close(window);
    ASSERT_TRUE(waitUntil([&] { return !x_.isViewable(window); }, 30s));
    EXPECT_TRUE(waitUntil([&] { return server.received().size() > before; })) << app.log();
}

TEST_F(AppInteraction, WithTheSettingsWindowInFrontTheCoresNewsIsNoNotification) {
    NotificationServer server({"actions", "body", "body-markup", "sound"});
    RunningApp app(environment("attention-core.mjs"));
    ASSERT_TRUE(app.waitForLine("ostrel-code: web UI loaded", startTime)) << app.log();
    shownWindow(app, "Code");
    xdotool("key ctrl+comma");
    const WindowID settings = shownWindow(app, "Code Settings");
    ASSERT_TRUE(app.waitUntilInFront(true, 60s)) << app.log();
    keepAnswering(4s);
    EXPECT_TRUE(server.received().empty()) << "the focus went from one of the app's windows to another";

    // Away from the app, the news comes as notifications.
    x_.turnToAnotherApplication();
    EXPECT_TRUE(waitUntil([&] { return !server.received().empty(); })) << app.log();
    EXPECT_TRUE(x_.isViewable(settings));
}

TEST_F(AppInteraction, EachEditItemChosenFromTheMenuActsOnThePage) {
    RunningApp app(environment("focus-core.mjs"));
    ASSERT_TRUE(app.waitForLine("ostrel-code: web UI loaded", startTime)) << app.log();
    shownWindow(app, "Code");

    chooseFromMenu(app, "Edit", "Select All");
    chooseFromMenu(app, "Edit", "Copy");
    EXPECT_TRUE(waitUntil(
        [] {
            return ChildOutput::ofCommand("xclip -o -selection clipboard").find("Ostrel focus page") !=
                   std::string::npos;
        },
        30s))
        << "the clipboard holds: " << ChildOutput::ofCommand("xclip -o -selection clipboard");

    // Into the page's editor, then each item in turn; the page reports what its editor holds.
    xdotool("key Tab");
    xdotool("type --delay 30 alpha");
    ASSERT_TRUE(pageReported(app, "editor:alpha")) << app.log();
    struct Step {
        const char* item;
        const char* holds; // what the editor holds afterwards, or nothing when it does not change
    };
    const Step steps[] = {
        {"Select All", nullptr},     {"Cut", "editor:\n"},
        {"Undo", "editor:alpha\n"},  {"Redo", "editor:\n"},
        {"Paste", "editor:alpha\n"}, {"Select All", nullptr},
        {"Delete", "editor:\n"},     {"Paste and Match Style", "editor:alpha\n"},
    };
    std::size_t seen = 0;
    const auto reports = [&] {
        std::size_t count = 0;
        const std::string log = app.log();
        for (std::size_t at = 0; (at = log.find("core: page: editor:", at)) != std::string::npos; ++at) {
            ++count;
        }
        return count;
    };
    seen = reports();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.item);
        chooseFromMenu(app, "Edit", step.item);
        if (step.holds) {
            ASSERT_TRUE(waitUntil([&] { return reports() > seen; }, 30s)) << app.log();
            seen = reports();
            const std::string log = app.log();
            const auto last = log.rfind("core: page: editor:");
            EXPECT_EQ(log.substr(last + 12, log.find('\n', last) - last - 11), step.holds);
        }
    }
    // The focus went back to the page after each: typing goes on in the editor.
    xdotool("type --delay 30 Z");
    EXPECT_TRUE(pageReported(app, "editor:alphaZ")) << app.log();
}

TEST_F(AppInteraction, NewConversationFromTheMenuThenTypingFillsTheComposer) {
    RunningApp app(environment("focus-core.mjs"));
    ASSERT_TRUE(app.waitForLine("ostrel-code: web UI loaded", startTime)) << app.log();
    const WindowID window = shownWindow(app, "Code");
    chooseFromMenu(app, "File", "New Conversation");
    ASSERT_TRUE(pageReported(app, "new conversation")) << app.log();
    // Keys go where the X server's input focus is: back in the window once the menu has gone.
    ASSERT_TRUE(waitUntil(
        [&] { return ChildOutput::ofCommand("xdotool getwindowfocus") == std::to_string(window) + "\n"; },
        30s));
    xdotool("type --delay 30 hello");
    EXPECT_TRUE(pageReported(app, "composer:hello")) << app.log();
}

TEST_F(AppInteraction, TheCodeMenuShowsTheReviewSentDisabledAndNoUpdateItemWithoutAnUpdate) {
    fs::create_directories(settingsFile().parent_path());
    std::ofstream(settingsFile()) << R"({"reviewSent": true})";
    RunningApp app(environment("focus-core.mjs"));
    ASSERT_TRUE(app.waitForLine("ostrel-code: web UI loaded", startTime)) << app.log();
    shownWindow(app, "Code");
    const auto open = openMenu(app, "Code", "Review Sent");
    ASSERT_TRUE(open) << app.log();
    saveScreenshot(fs::path(OSTREL_TEST_ARTIFACTS) / "menu-review-sent.png");
    EXPECT_FALSE(open->list.find("menu item", "Review Sent")->enabled());
    EXPECT_FALSE(open->list.find("menu item", "Write a Review…"));
    const auto check = open->list.find("menu item", "Check for Updates…");
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->enabled());
    EXPECT_FALSE(open->list.find("menu item", "Update Available…")) << "hidden while no update is known";
    xdotool("key Escape");
    EXPECT_TRUE(waitUntil([&] { return !x_.shownWindowOfType(app.pid(), "_NET_WM_WINDOW_TYPE_MENU"); }, 30s));
}

TEST_F(AppInteraction, TheWindowStartsCentredMinimizesWithCtrlMAndComesBackWhereItWas) {
    fs::create_directories(settingsFile().parent_path());
    std::ofstream(settingsFile()) << R"({"OstrelCodeMainWindow": "1000 700"})";
    std::pair<int, int> moved;
    {
        RunningApp app(environment("focus-core.mjs"));
        const WindowID window = shownWindow(app, "Code");
        // The work area is the whole 1280 by 1024 screen here.
        EXPECT_TRUE(waitUntil([&] { return x_.position(window) == std::make_pair(140, 162); }, 30s))
            << x_.position(window).first << "," << x_.position(window).second;

        xdotool("windowmove " + std::to_string(window) + " 60 70");
        ASSERT_TRUE(waitUntil([&] { return x_.position(window) != std::make_pair(140, 162); }, 30s));
        moved = x_.position(window);
        EXPECT_TRUE(waitUntil(
            [&] {
                return settingsText().find("\"1000 700 at " + std::to_string(moved.first) + " " +
                                           std::to_string(moved.second) + "\"") != std::string::npos;
            },
            30s))
            << settingsText();

        xdotool("key ctrl+m");
        EXPECT_TRUE(waitUntil([&] { return x_.isMinimized(window); }, 30s))
            << "Ctrl+M left the window as it was";
        kill(app.pid(), SIGTERM);
        ASSERT_TRUE(app.waitForExit(60s));
    }

    RunningApp again(environment("focus-core.mjs"));
    const WindowID window = shownWindow(again, "Code");
    EXPECT_TRUE(waitUntil([&] { return x_.position(window) == moved; }, 30s))
        << x_.position(window).first << "," << x_.position(window).second;
}

TEST_F(AppInteraction, AReviewIsSentWithTheKeyboardAlone) {
    RawHTTPServer site(RawHTTPServer::answer(201, ""));
    RunningApp app(
        environment("direct-core.mjs",
                    {{"OSTREL_TEST_PAGE", "review"},
                     {"OSTREL_CODE_SITE_ROOT", "http://127.0.0.1:" + std::to_string(site.port()) + "/"}}));
    shownWindow(app, "Write a Review");
    // The stars have the focus first: 4 chooses four, Left one less, Right one more.
    xdotool("key 4 Left Right");
    xdotool("key Tab");
    xdotool("type --delay 20 'Ada Lovelace'");
    xdotool("key Tab");
    xdotool("type --delay 20 'Fast, and it keeps out of my way.'");
    // Out of the editor (where Tab is text) back to the name, where Return sends.
    xdotool("key ctrl+shift+Tab Return");
    saveScreenshot(fs::path(OSTREL_TEST_ARTIFACTS) / "review-keyboard.png");
    const auto reviews = [&] {
        std::vector<RawHTTPServer::Request> found;
        for (const auto& request : site.requests()) {
            if (request.target == "/api/v1/reviews") {
                found.push_back(request);
            }
        }
        return found;
    };
    ASSERT_TRUE(waitUntil([&] { return reviews().size() == 1; }, 60s)) << app.log();
    const auto sent = nlohmann::json::parse(reviews().front().body);
    EXPECT_EQ(sent.value("rating", 0), 4);
    EXPECT_EQ(sent.value("name", ""), "Ada Lovelace");
    EXPECT_EQ(sent.value("text", ""), "Fast, and it keeps out of my way.");
}

TEST_F(AppInteraction, AScreenReaderFindsANameAndARoleForEveryControlOfTheAppsWindows) {
    const auto check = [](const std::optional<AccessibilityTree::Element>& window, const std::string& title) {
        ASSERT_TRUE(window) << "no window " << title << " in the accessibility tree";
        for (const auto& unnamed : unnamedControls(*window)) {
            ADD_FAILURE() << title << ": a control without a name: " << unnamed;
        }
    };
    {
        RawHTTPServer site(RawHTTPServer::answer(201, ""));
        RunningApp app(environment(
            "direct-core.mjs",
            {{"OSTREL_TEST_PAGE", "review"},
             {"OSTREL_CODE_SITE_ROOT", "http://127.0.0.1:" + std::to_string(site.port()) + "/"}}));
        const auto review = tree_.window(app.pid(), "Write a Review", startTime);
        check(review, "the review window");
        // The stars: one slider, and assistive technology can set it.
        const auto stars = review ? review->find("slider", "Rating") : std::nullopt;
        ASSERT_TRUE(stars) << "no slider named Rating";
        EXPECT_TRUE(stars->setValue(3));
        EXPECT_TRUE(waitUntil([&] { return stars->value() == 3; }, 10s)) << stars->value().value_or(-1);
        // Below one star is none: the control keeps 1.
        EXPECT_TRUE(stars->setValue(0));
        EXPECT_TRUE(waitUntil([&] { return stars->value() == 1; }, 10s)) << stars->value().value_or(-1);

        ASSERT_TRUE(app.waitForLine("ostrel-code: web UI loaded", startTime)) << app.log();
        check(tree_.window(app.pid(), "Code", 30s), "the main window");
        xdotool("key ctrl+comma");
        check(tree_.window(app.pid(), "Code Settings", 60s), "the settings window");
    }
    // A core that fails: the status overlay, and the alert that the settings cannot open meanwhile.
    const fs::path failing =
        writeScript(folder_.path() / "failing", "echo 'the database is locked' >&2\nexit 3\n");
    RunningApp app(environment("focus-core.mjs", {{"OSTREL_CODE_CORE_BIN", failing.string()}}));
    ASSERT_TRUE(app.waitForLine("ostrel-code: core state: failed", startTime)) << app.log();
    check(tree_.window(app.pid(), "Code", 30s), "the main window with the failure overlay");
    xdotool("key ctrl+comma");
    const auto windows = tree_.application(app.pid(), 30s);
    ASSERT_TRUE(windows);
    std::optional<AccessibilityTree::Element> alert;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (auto& window : tree_.application(app.pid(), 0s)->children()) {
                if (window.role() == "dialog" || window.role() == "alert") {
                    alert = std::move(window);
                }
            }
            return alert.has_value();
        },
        30s))
        << "no alert";
    check(alert, "the alert");
    saveScreenshot(fs::path(OSTREL_TEST_ARTIFACTS) / "accessibility-alert.png");
}

} // namespace
