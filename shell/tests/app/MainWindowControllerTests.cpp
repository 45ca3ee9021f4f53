/*
 * Drives the main window's logic through a fake view and a fake desktop, with real settings in a
 * temporary folder. load() gives the controller a core's address and token; from then on it can
 * judge navigations, new windows and page messages, and loadFinished() opens the way for scripts
 * to the page. The fake view only records what it is asked, so tests play the browser: they set
 * its address, report loads and answer scripts themselves. Overlay, retry and reload all depend on
 * how far this sequence has come.
 */
#include "AppFakes.hpp"
#include "app/windows/MainWindowController.hpp"
#include "settings/SettingsKey.hpp"
#include "support/CapturedStandardError.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::testing;
using Navigation = MainWindowController::Navigation;
using LoadError = MainWindowController::LoadError;

namespace {

class MainWindowControllerTest : public ::testing::Test {
protected:
    // Settings written before the window is made, as an earlier run would have left them.
    void store(std::string_view key, SettingsStore::Value value) { EXPECT_FALSE(store_->set(key, value)); }

    // The window is made on first use, so a test can store settings beforehand. After
    // window_.reset() the next call makes a new window, with a new view, from the settings as they
    // are then.
    MainWindowController& window() {
        if (!window_) {
            window_ = std::make_unique<MainWindowController>(
                [this](MainWindowController&) {
                    auto made = std::make_unique<FakeView>();
                    // The window takes over the view, and this plain pointer only looks at it. It
                    // dangles after window_.reset() until a new window is made.
                    view_ = made.get();
                    return made;
                },
                desktop_, settings_, [this] { ++retries_; },
                [this](const PageMessage& message) { messages_.push_back(message); });
        }
        return *window_;
    }
    FakeView& view() {
        // Makes the window if there is none, which also points view_ at a living view.
        window();
        return *view_;
    }
    // The window after the web UI of a core on port 4100 has loaded.
    MainWindowController& loadedWindow() {
        // The fake records the load without going anywhere, so the address the page would have
        // reached is set by hand before the load is reported as finished.
        window().load(CoreClient(4100, "T"));
        view().url = URL::mustParse("http://127.0.0.1:4100/");
        window().loadFinished();
        return window();
    }

    TemporaryFolder folder_;
    std::shared_ptr<SettingsStore> store_ =
        std::make_shared<SettingsStore>(folder_.path() / "settings.json", [](const std::string&) {});
    SettingsWriter settings_{store_};
    FakeDesktop desktop_;
    int retries_ = 0;
    std::vector<PageMessage> messages_;
    // Declared after the settings and the desktop it uses, so that it is destroyed before them.
    std::unique_ptr<MainWindowController> window_;
    FakeView* view_ = nullptr;
};

// A null text stands for a navigation that has no address.
std::optional<URL> url(const char* text) {
    return text ? URL::parse(text) : std::nullopt;
}

TEST_F(MainWindowControllerTest, StartsWithTheStartingOverlayAndTheStoredZoom) {
    store(SettingsKey::pageZoom, 1.25);
    EXPECT_EQ(window().status().phase(),
              StatusModel::Phase(StatusModel::Starting{"Starting Code…", std::nullopt}));
    EXPECT_EQ(view().statusVisible, true);
    EXPECT_EQ(view().zoomFactor, 1.25);
}

TEST_F(MainWindowControllerTest, AZoomThatIsNoPositiveNumberStartsAtOne) {
    // The text "1.5" is refused although it reads as a number: the stored value must be of the
    // number type, and above zero.
    const SettingsStore::Value stored[] = {std::string("1.5"), 0.0, -2.0, false};
    for (const auto& value : stored) {
        SCOPED_TRACE(value.index());
        store(SettingsKey::pageZoom, value);
        // The zoom is read when a window is made, so each stored value needs a new one.
        window_.reset();
        EXPECT_EQ(view().zoomFactor, 1.0);
    }
}

TEST_F(MainWindowControllerTest, RestoresFullScreenOnTheFirstShowOnly) {
    store(SettingsKey::mainWindowFullScreen, true);
    window().showMainWindow();
    window().showMainWindow();
    // Both calls bring the window forward, but full screen is asked for once. Otherwise showing
    // the window again would undo the user's leaving full screen in the meantime.
    EXPECT_EQ(view().presented, 2);
    EXPECT_EQ(view().fullScreenRequests, 1);
}

TEST_F(MainWindowControllerTest, LeavesFullScreenAloneWhenItWasOffOrIsOnAlready) {
    window().showMainWindow();
    EXPECT_EQ(view().fullScreenRequests, 0);

    store(SettingsKey::mainWindowFullScreen, true);
    window_.reset();
    // Set on the new window's view before the first show, which then finds nothing left to
    // request.
    view().fullScreen = true;
    window().showMainWindow();
    EXPECT_EQ(view().fullScreenRequests, 0);
}

TEST_F(MainWindowControllerTest, TheFirstShowPutsTheWindowBackWhereItWasOrInTheMiddleOfTheWorkArea) {
    struct Case {
        const char* saved;
        std::optional<ScreenRect> workArea;
        std::vector<ScreenRect> expected;
    };
    const ScreenRect screen{0, 30, 1280, 994};
    // Without a saved place the frame is centred in the work area: x is (1280 - 1000) / 2 = 140,
    // and y is 30 + (994 - 700) / 2 = 177. A lost place is clamped: 3000 becomes 1280 - 1000 =
    // 280, and -400 becomes the top edge at 30. A maximized window is not moved.
    const Case cases[] = {
        {"1000 700", screen, {{140, 177, 1000, 700}}},
        {"1000 700 at 50 60", screen, {{50, 60, 1000, 700}}},
        // A place on a screen that has gone since comes back inside the work area.
        {"1000 700 at 3000 -400", screen, {{280, 30, 1000, 700}}},
        {"1000 700 maximized at 50 60", screen, {}},
        // Where the compositor places windows, nothing moves.
        {"1000 700 at 50 60", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved);
        store(SettingsKey::mainWindowFrame, std::string(c.saved));
        window_.reset();
        // The work area has to be known before the first show, the only one that places the
        // window; the second must add no placement.
        view().screenWorkArea = c.workArea;
        window().showMainWindow();
        window().showMainWindow();
        EXPECT_EQ(view().placements, c.expected);
    }
}

TEST_F(MainWindowControllerTest, RemembersFullScreenAndFrame) {
    window().fullScreenChanged(true);
    window().frameChanged({1000, 700, true});
    // The writer may still hold the two changes, so they are flushed before the store is read
    // directly.
    settings_.flush();
    EXPECT_EQ(store_->boolean(SettingsKey::mainWindowFullScreen), true);
    EXPECT_EQ(store_->text(SettingsKey::mainWindowFrame), "1000 700 maximized");
    EXPECT_EQ(window().savedFrame(), (WindowFrame{1000, 700, true}));
}

TEST_F(MainWindowControllerTest, ASavedFrameThatDoesNotParseGivesTheDefault) {
    // Four numbers are in there, but not in the form "width height" with its optional parts.
    // Nothing is salvaged from such a text.
    store(SettingsKey::mainWindowFrame, std::string("{{0, 0}, {1280, 820}}"));
    EXPECT_EQ(window().savedFrame(), WindowFrame{});
}

TEST_F(MainWindowControllerTest, LoadsTheBootstrapAddressAndLogsItWithoutTheToken) {
    CapturedStandardError log;
    window().load(CoreClient(4100, "secret-token"));
    // The token travels in the query of the address, so the log line has to drop the query.
    EXPECT_EQ(view().loads, std::vector<std::string>{"http://127.0.0.1:4100/?token=secret-token"});
    EXPECT_EQ(log.read(), "ostrel-code: loading the web UI from http://127.0.0.1:4100/\n");
}

TEST_F(MainWindowControllerTest, AFinishedLoadHidesTheOverlayAndFocusesThePage) {
    std::optional<URL> reported;
    window().setOnPageLoaded([&](const std::optional<URL>& address) { reported = address; });
    CapturedStandardError log;
    loadedWindow();
    EXPECT_TRUE(window().hasLoaded());
    EXPECT_EQ(view().statusVisible, false);
    EXPECT_EQ(view().focused, 1);
    EXPECT_EQ(window().status().phase(), StatusModel::Phase(StatusModel::Hidden{}));
    EXPECT_EQ(reported, url("http://127.0.0.1:4100/"));
    // Searched for and not compared whole, because load() has logged a line of its own before it.
    EXPECT_NE(log.read().find("ostrel-code: web UI loaded\n"), std::string::npos);
}

TEST_F(MainWindowControllerTest, ShowStartingPicksTheTitleAndShowsTheOverlay) {
    loadedWindow();
    // The first argument tells a restart from a first start and picks the title. The overlay
    // returns even though a page has loaded already.
    window().showStarting(true, "detail");
    EXPECT_EQ(window().status().phase(),
              StatusModel::Phase(StatusModel::Starting{"Restarting Code…", "detail"}));
    EXPECT_EQ(view().statusVisible, true);
    window().showStarting(false, std::nullopt);
    EXPECT_EQ(window().status().phase(),
              StatusModel::Phase(StatusModel::Starting{"Starting Code…", std::nullopt}));
}

TEST_F(MainWindowControllerTest, ReloadKeepsToThePresentCore) {
    window().reload();
    EXPECT_TRUE(view().loads.empty()) << "no client, nothing to load";

    loadedWindow();
    window().reload();
    EXPECT_EQ(view().reloads, 1) << "the page shows the present core";

    // The view's address still names port 4100, so reloading it would ask the old core. The
    // controller compares the two and loads the new core's bootstrap address, with its token,
    // instead.
    window().load(CoreClient(4200, "U"));
    window().reload();
    EXPECT_EQ(view().reloads, 1);
    EXPECT_EQ(view().loads.back(), "http://127.0.0.1:4200/?token=U") << "the core moved to another port";
}

TEST_F(MainWindowControllerTest, AnEndedWebProcessReloads) {
    loadedWindow();
    // Captured only from here, so the lines of the load itself stay out of the comparison.
    CapturedStandardError log;
    window().webProcessEnded();
    EXPECT_EQ(view().reloads, 1);
    EXPECT_EQ(log.read(), "ostrel-code: error: the web content process ended; reloading\n");
}

TEST_F(MainWindowControllerTest, LogsFailedLoadsExceptReplacedOnes) {
    struct Case {
        bool provisional;
        LoadError error;
        bool logged;
    };
    // Cancelled and interrupted loads are silent only while provisional, when another navigation
    // has merely taken their place. The same cancellation after the page began to arrive is
    // logged.
    const Case cases[] = {
        {true, LoadError::cancelled, false}, {true, LoadError::interruptedByPolicy, false},
        {true, LoadError::other, true},      {false, LoadError::cancelled, true},
        {false, LoadError::other, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.provisional << " " << static_cast<int>(c.error));
        CapturedStandardError log;
        window().loadFailed(c.provisional, c.error, "Could not connect");
        EXPECT_EQ(log.read(),
                  c.logged ? "ostrel-code: error: the page failed to load: Could not connect\n" : "");
    }
    EXPECT_EQ(view().statusVisible, true) << "a failed load leaves the overlay alone";
}

TEST_F(MainWindowControllerTest, EveryNavigationIsCancelledSilentlyBeforeTheFirstLoad) {
    CapturedStandardError log;
    // Even an address that looks like the core's is refused: before load() there is no core to
    // compare it with.
    EXPECT_FALSE(window().shouldLoad({url("http://127.0.0.1:4100/"), true, false}));
    window().newWindowRequested({url("https://ostrel.example/"), true, true});
    EXPECT_EQ(log.read(), "");
    EXPECT_TRUE(desktop_.opened.empty());
    EXPECT_TRUE(view().loads.empty());
}

TEST_F(MainWindowControllerTest, NavigationsFollowThePolicy) {
    window().load(CoreClient(4100, "T"));
    view().url = URL::mustParse("http://127.0.0.1:4100/");
    const std::string blocked = "ostrel-code: blocked a navigation to ";
    struct Case {
        const char* url;
        bool isMainFrame;
        bool isLinkClick;
        bool loads;
        const char* opened;
        std::string logged;
    };
    const Case cases[] = {
        {"http://127.0.0.1:4100/#/c/x", true, false, true, nullptr, ""},
        {"HTTP://127.0.0.1:4100/settings", true, true, true, nullptr, ""},
        {"https://ostrel.example/help", true, true, false, "https://ostrel.example/help", ""},
        {"mailto:help@ostrel.example", true, true, false, "mailto:help@ostrel.example", ""},
        {"https://ostrel.example/help?k=v", true, false, false, nullptr,
         blocked + "https://ostrel.example\n"},
        {"http://localhost:4100/", true, false, false, nullptr, blocked + "http://localhost:4100\n"},
        {"http://user@127.0.0.1:4100/", true, true, false, nullptr, blocked + "http://127.0.0.1:4100\n"},
        {"file:///etc/passwd", true, true, false, nullptr, blocked + "file:\n"},
        {"about:blank", true, false, false, nullptr, blocked + "about:\n"},
        {"about:blank", false, false, true, nullptr, ""},
        {nullptr, true, true, false, nullptr, blocked + "(no address)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url ? c.url : "(none)");
        // The desktop lives through the whole loop, so links opened by an earlier case are
        // cleared.
        desktop_.opened.clear();
        CapturedStandardError log;
        EXPECT_EQ(window().shouldLoad({url(c.url), c.isMainFrame, c.isLinkClick}), c.loads);
        EXPECT_EQ(desktop_.opened,
                  c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{});
        EXPECT_EQ(log.read(), c.logged);
    }
}

TEST_F(MainWindowControllerTest, SubframesLoadOnlyBesideTheCoresPageAndTheMainFrameShowsOnlyWhatItMay) {
    window().load(CoreClient(4100, "T"));
    EXPECT_FALSE(window().shouldLoad({url("about:srcdoc"), false, false})) << "the page is not there yet";
    // Nothing but the view's address has changed since the refusal above: a subframe is judged by
    // the page it would sit in.
    view().url = URL::mustParse("http://127.0.0.1:4100/");
    EXPECT_TRUE(window().shouldLoad({url("about:srcdoc"), false, false}));

    // The bootstrap address with its token counts as the core's page. What a subframe may load,
    // such as about:srcdoc, the main frame still may not show.
    for (const auto& [address, mayShow] : {std::pair{"http://127.0.0.1:4100/?token=T", true},
                                           {"about:blank", false},
                                           {"about:srcdoc", false},
                                           {"https://ostrel.example/", false}}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(window().mainFrameMayShow(URL::mustParse(address)), mayShow);
    }
}

TEST_F(MainWindowControllerTest, OpenLinkFollowsTheLinkAsAClickWould) {
    loadedWindow();
    // Drops the bootstrap load, so that only what openLink() loads is compared below.
    view().loads.clear();
    window().openLink(URL::mustParse("https://ostrel.example/docs"));
    window().openLink(URL::mustParse("http://127.0.0.1:4100/#/c/x"));
    CapturedStandardError log;
    window().openLink(URL::mustParse("file:///etc/passwd"));
    EXPECT_EQ(desktop_.opened, std::vector<std::string>{"https://ostrel.example/docs"});
    EXPECT_EQ(view().loads, std::vector<std::string>{"http://127.0.0.1:4100/#/c/x"});
    EXPECT_EQ(log.read(), "ostrel-code: blocked a navigation to file:\n");
}

TEST_F(MainWindowControllerTest, NewWindowsAreNeverMade) {
    window().load(CoreClient(4100, "T"));
    const std::string blocked = "ostrel-code: blocked a new window for ";
    struct Case {
        const char* url;
        bool isLinkClick;
        const char* loaded;
        const char* opened;
        std::string logged;
    };
    // A clicked link to the core loads in the present view in place of a new window, and a foreign
    // one goes to the desktop. Without a click both are blocked and logged. A request without an
    // address is ignored silently, unlike in shouldLoad(), which logs it.
    const Case cases[] = {
        {"http://127.0.0.1:4100/#/c/y", true, "http://127.0.0.1:4100/#/c/y", nullptr, ""},
        {"http://127.0.0.1:4100/#/c/y", false, nullptr, nullptr, blocked + "http://127.0.0.1:4100\n"},
        {"https://ostrel.example/", true, nullptr, "https://ostrel.example/", ""},
        {"https://ostrel.example/", false, nullptr, nullptr, blocked + "https://ostrel.example\n"},
        {"file:///tmp/x", true, nullptr, nullptr, blocked + "file:\n"},
        {nullptr, true, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url ? c.url : "(none)");
        view().loads.clear();
        desktop_.opened.clear();
        CapturedStandardError log;
        window().newWindowRequested({url(c.url), true, c.isLinkClick});
        EXPECT_EQ(view().loads, c.loaded ? std::vector<std::string>{c.loaded} : std::vector<std::string>{});
        EXPECT_EQ(desktop_.opened,
                  c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{});
        EXPECT_EQ(log.read(), c.logged);
    }
}

TEST_F(MainWindowControllerTest, PassesOnOnlyVettedPageMessages) {
    // A message as the core's page at port 4100 would post it: the true marks the main frame, and
    // scheme, host and port are what the policy compares.
    const WebSession::PostedMessage fromPage{"ostrel",    true, "http",
                                             "127.0.0.1", 4100, {{"t", "close_window"}}};
    window().pagePosted(fromPage);
    EXPECT_TRUE(messages_.empty()) << "no policy before the first load";

    window().load(CoreClient(4100, "T"));
    window().pagePosted(fromPage);
    auto fromFrame = fromPage;
    // The only difference from the message just accepted, so the refusal can come only from the
    // frame.
    fromFrame.isMainFrame = false;
    window().pagePosted(fromFrame);
    // One message out of three posts: the early one is dropped for good and not delivered after
    // the load.
    EXPECT_EQ(messages_, std::vector<PageMessage>{{PageMessage::CloseWindow{}}});
}

TEST_F(MainWindowControllerTest, SendWaitsForTheFirstLoad) {
    std::vector<bool> answers;
    const ShellToPage message{ShellToPage::Command{"new_conversation", {}, {}, {}}};
    window().send(message, [&](bool taken) { answers.push_back(taken); });
    // Before the first load the answer is an immediate no, and the message is not kept for later.
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_TRUE(view().scripts.empty());

    loadedWindow();
    window().send(message, [&](bool taken) { answers.push_back(taken); });
    ASSERT_EQ(view().scripts.size(), 1u);
    EXPECT_EQ(view().scripts[0].first, message.javaScript());
    // Each recorded script comes with the callback for its result. Calling it plays the page's
    // answer, and only then does send() report back.
    view().scripts[0].second(true);
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
}

TEST_F(MainWindowControllerTest, OpenConversationAsksThePageThenSetsTheHash) {
    loadedWindow();
    window().openConversation("c_1-x");
    ASSERT_EQ(view().scripts.size(), 1u);
    EXPECT_NE(view().scripts[0].first.find("\"conversation_id\":\"c_1-x\""), std::string::npos);
    // The page says it handled the command, so no second script may follow.
    view().scripts[0].second(true);
    EXPECT_EQ(view().scripts.size(), 1u) << "the page took it";

    window().openConversation("c2");
    // The page declines, so the controller falls back to setting the hash, which becomes the third
    // script after the two commands.
    view().scripts[1].second(false);
    ASSERT_EQ(view().scripts.size(), 3u);
    EXPECT_EQ(view().scripts[2].first, "location.hash = '#/c/c2';");
}

TEST_F(MainWindowControllerTest, OpenConversationBeforeTheFirstLoadSetsTheHashAtOnce) {
    // Unlike send(), this does run a script before the first load: there is no page to ask, so the
    // question is skipped.
    window().openConversation("c3");
    ASSERT_EQ(view().scripts.size(), 1u);
    EXPECT_EQ(view().scripts[0].first, "location.hash = '#/c/c3';");
}

TEST_F(MainWindowControllerTest, OpenConversationIgnoresIDsThatCouldBreakOutOfTheScript) {
    loadedWindow();
    // The ID ends up inside a quoted string in the script, where a quote would end the string
    // early. Letters, digits, underscore and hyphen are accepted, but é is not, nor is a trailing
    // line break. The limit is 64 characters: 65 are refused here and 64 pass below.
    const std::string refused[] = {std::string(65, 'a'), "a b", "a'b", "", "é", "c1\n"};
    for (const auto& id : refused) {
        SCOPED_TRACE(id);
        window().openConversation(id);
        EXPECT_TRUE(view().scripts.empty());
    }
    window().openConversation(std::string(64, 'a'));
    EXPECT_EQ(view().scripts.size(), 1u);
}

TEST_F(MainWindowControllerTest, TryAgainRunsTheRetry) {
    // No page load has failed, so trying again is left to the app's callback.
    window().retry();
    EXPECT_EQ(retries_, 1);
}

TEST_F(MainWindowControllerTest, AFailedFirstLoadShowsTheFailureAndTryAgainLoadsThePageAgain) {
    using Phase = StatusModel::Phase;
    window().load(CoreClient(4100, "T"));
    // Nothing has been shown yet, so the overlay has to tell the user. After a page has been
    // shown, the same error would leave the overlay hidden.
    window().loadFailed(true, LoadError::other, "Connection reset by peer");
    const Phase failed{StatusModel::Failed{"Code could not load its page: Connection reset by peer", {}}};
    EXPECT_EQ(window().status().phase(), failed);
    EXPECT_EQ(view().statusVisible, true);

    window().retry();
    EXPECT_EQ(retries_, 0) << "the core runs; only its page failed";
    // The retry repeats the bootstrap load, token included, which makes two equal entries.
    EXPECT_EQ(view().loads, std::vector<std::string>(2, "http://127.0.0.1:4100/?token=T"));
    const Phase starting{StatusModel::Starting{"Starting Code…", std::nullopt}};
    EXPECT_EQ(window().status().phase(), starting);

    // Once the core's own failure replaced it, Try Again is the app's again.
    window().loadFailed(false, LoadError::other, "Connection reset by peer");
    // Set directly on the status, past the controller. retry() must therefore go by the failure
    // that is showing now and not by a remembered failed load.
    window().status().setPhase(StatusModel::Failed{"the core failed", {"a log line"}});
    window().retry();
    EXPECT_EQ(retries_, 1);
    // Still the two loads from before: this retry went to the app alone.
    EXPECT_EQ(view().loads.size(), 2u);
}

TEST_F(MainWindowControllerTest, AFailedLoadAfterThePageHasShownLeavesItToThePage) {
    loadedWindow();
    // The page is already in view, so the error neither brings the overlay back nor changes its
    // phase.
    window().loadFailed(false, LoadError::other, "Connection reset by peer");
    EXPECT_EQ(window().status().phase(), StatusModel::Phase{StatusModel::Hidden{}});
    EXPECT_EQ(view().statusVisible, false);
}

TEST_F(MainWindowControllerTest, ZoomStaysBetweenHalfAndThreeTimesAndIsStored) {
    struct Case {
        double from;
        void (MainWindowController::*command)();
        double expected;
    };
    // A step multiplies or divides by 1.1 and is then held to the range from 0.5 to 3.0. From 2.8
    // it would reach 3.08 and stops at 3.0; from 0.52 it would fall to about 0.47 and stops at
    // 0.5.
    const Case cases[] = {
        {1.0, &MainWindowController::zoomIn, 1.1},     {2.8, &MainWindowController::zoomIn, 3.0},
        {3.0, &MainWindowController::zoomIn, 3.0},     {1.0, &MainWindowController::zoomOut, 1.0 / 1.1},
        {0.52, &MainWindowController::zoomOut, 0.5},   {0.5, &MainWindowController::zoomOut, 0.5},
        {2.3, &MainWindowController::actualSize, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        // Set on the view itself, because a step starts from the zoom the view has now and not
        // from the stored one.
        view().zoomFactor = c.from;
        (window().*c.command)();
        EXPECT_DOUBLE_EQ(*view().zoomFactor, c.expected);
        settings_.flush();
        // A missing number reads as 0, which no case expects, so a zoom that was not stored fails
        // the test.
        EXPECT_DOUBLE_EQ(store_->number(SettingsKey::pageZoom).value_or(0), c.expected);
    }
}

TEST_F(MainWindowControllerTest, FullScreenTogglesOnlyWhileTheWindowHasTheFocus) {
    view().active = false;
    window().toggleFullScreen();
    EXPECT_FALSE(view().fullScreen) << "the key in another window of the app";
    view().active = true;
    window().toggleFullScreen();
    // The state comes from the view, so the two toggles lead there and back again.
    EXPECT_TRUE(window().isFullScreen());
    window().toggleFullScreen();
    EXPECT_FALSE(window().isFullScreen());
}

TEST_F(MainWindowControllerTest, ProjectsChangedReachesOnlyALoadedPage) {
    // Before the first load nothing is sent, and nothing is made up for afterwards: the single
    // script below comes from the second call.
    window().projectsChanged();
    EXPECT_TRUE(view().scripts.empty());
    loadedWindow().projectsChanged();
    ASSERT_EQ(view().scripts.size(), 1u);
    EXPECT_EQ(view().scripts[0].first, "window.dispatchEvent(new CustomEvent('ostrel:projects-changed')); "
                                       "document.dispatchEvent(new Event('visibilitychange'));");
}

} // namespace
