/*
 * Checks how the settings window loads its page, takes section requests, places itself, closes,
 * and decides on navigations and page messages. The fixture builds the controller on first use
 * with a fake view, main window and desktop; resetting window_ makes the next call build a fresh
 * pair. Much depends on loadFinished: before it no script may reach the page, and afterwards
 * requests go through at once. The fake main window and desktop outlive a reset, so tests that
 * loop set or clear them for each case.
 */
#include "AppFakes.hpp"
#include "app/windows/SettingsWindowController.hpp"
#include "app/windows/WindowPlacement.hpp"
#include "support/CapturedStandardError.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

// The port and token match the CoreClient that the fixture builds, so both places have to change
// together.
const std::string settingsAddress = "http://127.0.0.1:4100/settings?token=T";

// The exact script expected for a section, compared as text, so the order of the keys matters. It
// yields false instead of throwing when the page has not defined the function.
std::string openSettings(const std::string& section) {
    return R"((typeof window.__ostrelShell === 'function') ? (window.__ostrelShell({"name":"open_settings","section":")" +
           section + R"(","t":"command"}), true) : false)";
}

class SettingsWindowControllerTest : public ::testing::Test {
protected:
    // The section counts only for the call that builds the controller. Later calls return the
    // existing one and ignore it.
    SettingsWindowController& window(std::optional<std::string> section = std::nullopt) {
        if (!window_) {
            window_ = std::make_unique<SettingsWindowController>(
                [this](SettingsWindowController& controller) {
                    // Ownership goes back to the caller of the factory; view_ only observes. After
                    // window_.reset() it must not be used until a new controller has been built.
                    auto made = std::make_unique<FakeSettingsView>(controller);
                    view_ = made.get();
                    return made;
                },
                CoreClient(4100, "T"), std::move(section), main_, desktop_,
                [this](const PageMessage& message) { messages_.push_back(message); });
            window_->setOnClose([this] { ++closes_; });
        }
        return *window_;
    }
    FakeSettingsView& view() {
        // Builds the controller if needed, which also sets view_ anew after a reset.
        window();
        return *view_;
    }

    FakeView main_;
    FakeDesktop desktop_;
    std::vector<PageMessage> messages_;
    int closes_ = 0;
    // Declared after the fakes and counters it refers to, so it is destroyed before them.
    std::unique_ptr<SettingsWindowController> window_;
    FakeSettingsView* view_ = nullptr;
};

TEST_F(SettingsWindowControllerTest, LoadsTheSettingsPageAtOneOfTheSixSectionsOnly) {
    // Section names must match exactly, including case. An unknown or empty one still loads the
    // page, just without a fragment.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"models", settingsAddress + "#models"},
        {"about", settingsAddress + "#about"},
        {"MODELS", settingsAddress},
        {"billing", settingsAddress},
        {"", settingsAddress},
        {std::nullopt, settingsAddress},
    };
    for (const auto& [section, address] : cases) {
        SCOPED_TRACE(section.value_or("(none)"));
        // The section is taken at construction, so each case needs a new controller.
        window_.reset();
        window(section);
        EXPECT_EQ(view().loads, std::vector<std::string>{address});
        EXPECT_EQ(view().presented, 0) << "shown by present only";
    }
    EXPECT_EQ(SettingsWindowController::title(), "Code Settings");
}

TEST_F(SettingsWindowControllerTest, ASectionAskedForWhileLoadingOpensOnceLoadedAndTheLastWins) {
    window().present("data");
    window().present("privacy");
    // Still presents the window, but an unknown name does not displace the section that is
    // waiting, so privacy is what opens after loading.
    window().present("nonsense");
    EXPECT_TRUE(view().scripts.empty());
    EXPECT_EQ(view().presented, 3);
    EXPECT_EQ(view().focused, 0) << "the page has no focus to take yet";

    // Sends the one waiting section and gives the page the focus that the three earlier calls
    // could not.
    window().loadFinished();
    EXPECT_EQ(view().scripts, std::vector<std::string>{openSettings("privacy")});
    EXPECT_EQ(view().focused, 1);

    window().present("general");
    EXPECT_EQ(view().scripts.back(), openSettings("general"));
    // Without a section only the focus moves: the scripts stay at 2 while the focus count reaches
    // 3.
    window().present(std::nullopt);
    EXPECT_EQ(view().scripts.size(), 2u);
    EXPECT_EQ(view().focused, 3);
}

TEST_F(SettingsWindowControllerTest, MessagesReachThePageOnlyOnceItHasLoaded) {
    ShellToPage::Command command;
    command.name = "x";
    // Dropped, not queued, unlike a section request. If it were kept, two scripts would be found
    // after the second send.
    window().send({command});
    EXPECT_TRUE(view().scripts.empty());
    window().loadFinished();
    window().send({command});
    EXPECT_EQ(view().scripts, std::vector<std::string>{ShellToPage{command}.javaScript()});
}

TEST_F(SettingsWindowControllerTest, PlacementKeepsTheWindowOverTheMainWindowAndInsideTheWorkArea) {
    struct Case {
        const char* name;
        std::optional<ScreenRect> mainWindow;
        std::optional<ScreenRect> workArea;
        std::optional<ScreenRect> expected;
    };
    // Worked from an 860 by 640 window. Centred over 1280 by 820 it starts at (1280-860)/2 = 210
    // and (820-640)/2 = 90. Over the main window at 1500, 900 it would start at 1270, 730, and is
    // pulled back to 1920-860 = 1060 and 1080-640 = 440. A work area smaller than the window sets
    // the size as well.
    const Case cases[] = {
        {"centred over the main window", ScreenRect{0, 0, 1280, 820}, ScreenRect{0, 0, 1280, 1024},
         ScreenRect{210, 90, 860, 640}},
        {"a small screen shrinks it", ScreenRect{0, 0, 800, 600}, ScreenRect{0, 30, 800, 570},
         ScreenRect{0, 30, 800, 570}},
        {"kept inside on the right and bottom", ScreenRect{1500, 900, 400, 300}, ScreenRect{0, 0, 1920, 1080},
         ScreenRect{1060, 440, 860, 640}},
        {"kept inside on the left and top", ScreenRect{-300, -200, 400, 300}, ScreenRect{0, 27, 1920, 1053},
         ScreenRect{0, 27, 860, 640}},
        {"on a second screen", ScreenRect{2000, 100, 1280, 820}, ScreenRect{1920, 0, 1920, 1080},
         ScreenRect{2210, 190, 860, 640}},
        {"centred on the screen without a main window", std::nullopt, ScreenRect{0, 32, 1920, 1048},
         ScreenRect{530, 236, 860, 640}},
        {"left to the display server", ScreenRect{0, 0, 1280, 820}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowPlacement::over(860, 640, c.mainWindow, c.workArea), c.expected);
        // Runs the same case through the controller. The frames must be in place before view()
        // builds it, because the window is placed during construction.
        main_.windowFrame = c.mainWindow;
        main_.screenWorkArea = c.workArea;
        window_.reset();
        EXPECT_EQ(view().placed, c.expected);
    }
}

TEST_F(SettingsWindowControllerTest, ClosingStopsThePageReturnsToTheMainWindowAndTellsTheOwner) {
    window().loadFinished();
    window().close();
    EXPECT_EQ(view().closed, 1);
    EXPECT_FALSE(window().hasLoaded());
    EXPECT_EQ(view().stops, 1);
    EXPECT_EQ(main_.presented, 1);
    EXPECT_EQ(closes_, 1);

    // The close is reported a second time, now with the main window hidden: the owner is still
    // told, but nothing is brought forward.
    main_.shown = false;
    window().windowClosed();
    EXPECT_EQ(main_.presented, 1) << "a hidden main window stays hidden";
    EXPECT_EQ(closes_, 2);
}

TEST_F(SettingsWindowControllerTest, NavigationsFollowThePolicyForTheSettingsWindow) {
    struct Case {
        const char* url;
        bool linkClick;
        bool loads;
        bool opened;
        const char* log;
    };
    // Only the core's own address loads here. Web and mail addresses go to the desktop, and only
    // on a link click; without one they are refused silently. Other schemes and addresses with a
    // user name are refused with a log line that gives just the scheme or the origin, so neither
    // the path nor the user name gets into the log.
    const Case cases[] = {
        {"http://127.0.0.1:4100/settings#data", false, true, false, ""},
        {"https://ostrel.example/help", true, false, true, ""},
        {"https://ostrel.example/help", false, false, false, ""},
        {"mailto:help@ostrel.example", true, false, true, ""},
        {"http://127.0.0.1:4101/", false, false, false, ""},
        {"file:///etc/passwd", true, false, false,
         "ostrel-code: settings window: blocked a navigation to file:\n"},
        {"javascript:alert(1)", false, false, false,
         "ostrel-code: settings window: blocked a navigation to javascript:\n"},
        {"https://user@ostrel.example/", true, false, false,
         "ostrel-code: settings window: blocked a navigation to https://ostrel.example\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        desktop_.opened.clear();
        CapturedStandardError log;
        EXPECT_EQ(window().shouldLoad({URL::parse(c.url), true, c.linkClick}), c.loads);
        EXPECT_EQ(log.read(), c.log);
        EXPECT_EQ(desktop_.opened, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    }
    // An address that could not be parsed is refused as well.
    EXPECT_FALSE(window().shouldLoad({std::nullopt, true, false}));
}

TEST_F(SettingsWindowControllerTest, NewWindowsOpenOutsideOnALinkClickOnly) {
    CapturedStandardError log;
    // Of the four requests only this one opens. The others lack a click, point at the settings
    // page itself or have no address, and are ignored without a log line.
    window().newWindowRequested({URL::parse("https://ostrel.example/a"), true, true});
    window().newWindowRequested({URL::parse("https://ostrel.example/b"), true, false});
    window().newWindowRequested({URL::parse("http://127.0.0.1:4100/settings"), true, true});
    window().newWindowRequested({std::nullopt, true, true});
    EXPECT_EQ(desktop_.opened, std::vector<std::string>{"https://ostrel.example/a"});
    EXPECT_EQ(log.read(), "");
}

TEST_F(SettingsWindowControllerTest, AcceptsMessagesOfItsOwnCoreOnly) {
    // The messages differ in nothing but the port, so the port alone decides that the one from
    // 4101 is refused.
    const auto posted = [](std::optional<int> port) {
        return WebSession::PostedMessage{"ostrel", true, "http", "127.0.0.1", port, {{"t", "close_window"}}};
    };
    CapturedStandardError log;
    window().pagePosted(posted(4101));
    window().pagePosted(posted(4100));
    EXPECT_EQ(messages_, std::vector<PageMessage>{{PageMessage::CloseWindow{}}});
    EXPECT_EQ(log.read(), "ostrel-code: error: ignored a page message from another origin\n");
}

TEST_F(SettingsWindowControllerTest, ACrashedPageReloadsInPlace) {
    CapturedStandardError log;
    window().webProcessEnded();
    EXPECT_EQ(view().reloads, 1);
    EXPECT_EQ(log.read(), "ostrel-code: error: settings window: the web content process ended; reloading\n");
}

} // namespace
