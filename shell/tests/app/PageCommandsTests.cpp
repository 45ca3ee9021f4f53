/*
 * Feeds page messages and menu-like calls to PageCommands and checks what reaches the main page,
 * the settings page, the desktop, the direct services or the core. The views are fakes that store
 * scripts, folder pickers and alerts, and a test answers a picker or a script by calling its
 * stored completion. Work on the core's API is queued in calls_ and its outcome arrives through
 * mainThread_, so both must be run before checking it. Much depends on two separate conditions:
 * whether PageCommands has a client, and whether the page concerned has finished loading.
 */
#include "AppFakes.hpp"
#include "app/commands/PageCommands.hpp"
#include "support/CapturedStandardError.hpp"
#include "support/RawHTTPServer.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace ostrel::testing;
using Page = WebSession::Page;

namespace {

// Expected scripts are made by the same ShellToPage code that the commands use. The tests
// therefore check which message was sent and to whom, not how it is spelled in JavaScript.
std::string script(ShellToPage::Command command) {
    return ShellToPage{std::move(command)}.javaScript();
}
// For commands that carry a name only; a test that needs a section or a path fills in the Command
// itself.
std::string commandScript(const char* name) {
    ShellToPage::Command command;
    command.name = name;
    return script(command);
}
// A path of nullopt is the answer for "no folder", used both for a cancelled pick and for a
// refused one.
std::string pickedScript(const char* requestID, std::optional<std::string> path) {
    return ShellToPage{ShellToPage::PickedFolder{requestID, std::move(path)}}.javaScript();
}

// The values have no meaning for the tests, which only compare the script made from this state
// with the one a page received.
const DirectState someState{true, "0f8fad5b-d9cb-469f-a165-70867728950e", false, "", false, false, false};

// PageCommands is made in the constructor's body, when all the members it works with exist. It is
// declared last and so goes first on destruction.
class PageCommandsTest : public ::testing::Test {
protected:
    PageCommandsTest() {
        commands_ = PageCommands::make({application_, mainWindow_, desktop_, direct_, mainThread_, calls_});
    }

    FakeView& mainView() { return *application_.view; }
    // The main window's scripts, without their completions.
    std::vector<std::string> mainScripts() {
        std::vector<std::string> texts;
        for (const auto& [text, done] : mainView().scripts) {
            texts.push_back(text);
        }
        return texts;
    }
    // Brings only the main window to its loaded state. PageCommands gets no client from this, so a
    // test that needs the core must call setClient as well.
    void loadMainPage() {
        mainWindow_.load(CoreClient(4100, "T"));
        // The fake view's address is set by hand, before the controller is told that loading has
        // finished.
        mainView().url = URL::mustParse("http://127.0.0.1:4100/");
        mainWindow_.loadFinished();
    }
    // A settings window whose page has loaded.
    FakeSettingsView& openSettings() {
        // The client has to be set first, or the call below would show an alert instead of making
        // a window. Without loadFinished, messages to the settings page would be dropped.
        commands_->setClient(CoreClient(4100, "T"));
        commands_->openSettingsWindow(std::nullopt);
        commands_->settingsWindow()->loadFinished();
        return *application_.settingsView;
    }
    // Takes any alternative of the message variant and passes it on as if the given page had sent
    // it.
    void message(decltype(PageMessage::value) value, Page from) {
        commands_->pageMessage({std::move(value)}, from);
    }

    // The order of these members matters: settings_ needs the path of folder_, and mainWindow_
    // uses application_, desktop_ and settings_.
    FakeApplication application_;
    TemporaryFolder folder_;
    SettingsWriter settings_{
        std::make_shared<SettingsStore>(folder_.path() / "settings.json", [](const std::string&) {})};
    FakeDesktop desktop_;
    MainWindowController mainWindow_{
        [this](MainWindowController& c) { return application_.makeMainWindowView(c); }, desktop_, settings_,
        [] {}, [](const PageMessage&) {}};
    FakeDirectServices direct_;
    std::shared_ptr<QueuedMainThread> mainThread_ = std::make_shared<QueuedMainThread>();
    std::shared_ptr<QueuedCalls> calls_ = std::make_shared<QueuedCalls>();
    std::shared_ptr<PageCommands> commands_;
};

// Each answer carries the ID of its own request, "r1" with a path and "r2" without. The settings
// page's pick must leave the main page at its two scripts.
TEST_F(PageCommandsTest, AFolderPickIsAnsweredToThePageThatAskedWithItsRequestID) {
    loadMainPage();
    message(PageMessage::PickFolder{"r1"}, Page::main);
    ASSERT_EQ(mainView().picks.size(), 1u);
    EXPECT_EQ(mainView().picks[0].prompt,
              "Choose a project folder (a Git repository or any folder with code)");
    mainView().picks[0].done("/home/u/project");
    // A cancelled pick answers with no path.
    message(PageMessage::PickFolder{"r2"}, Page::main);
    ASSERT_EQ(mainView().picks.size(), 2u);
    mainView().picks[1].done(std::nullopt);
    EXPECT_EQ(mainScripts(), (std::vector<std::string>{pickedScript("r1", "/home/u/project"),
                                                       pickedScript("r2", std::nullopt)}));

    auto& settings = openSettings();
    message(PageMessage::PickFolder{"s1"}, Page::settings);
    ASSERT_EQ(settings.picks.size(), 1u);
    settings.picks[0].done("/srv/code");
    EXPECT_EQ(settings.scripts, std::vector<std::string>{pickedScript("s1", "/srv/code")});
    EXPECT_EQ(mainView().scripts.size(), 2u);
}

// While r1's picker is open, r2 and r3 are answered at once with no folder, so the page is not
// left waiting for them. The limit is per page, which is why s1 still gets a picker.
TEST_F(PageCommandsTest, APageGetsOnePickerAtATimeAndNoFolderForWhatItAsksMeanwhile) {
    loadMainPage();
    auto& settings = openSettings();
    message(PageMessage::PickFolder{"r1"}, Page::main);
    for (const char* id : {"r2", "r3"}) {
        message(PageMessage::PickFolder{id}, Page::main);
    }
    // This shares the main page's one picker. It has no request ID to answer, so it leaves neither
    // a second picker nor a script.
    commands_->openProject();
    // The other page has a picker of its own.
    message(PageMessage::PickFolder{"s1"}, Page::settings);
    ASSERT_EQ(mainView().picks.size(), 1u);
    ASSERT_EQ(settings.picks.size(), 1u);
    EXPECT_EQ(mainScripts(),
              (std::vector<std::string>{pickedScript("r2", std::nullopt), pickedScript("r3", std::nullopt)}));

    // Once the picker is answered, the page may ask again.
    mainView().picks[0].done("/home/u/project");
    // The fake keeps answered pickers in its list, so a size of two means that r4 opened one new
    // picker.
    message(PageMessage::PickFolder{"r4"}, Page::main);
    EXPECT_EQ(mainView().picks.size(), 2u);
}

// With no settings window to attach to, the picker comes from the application itself. Its answer
// must not fall back to the main page, nor create a settings window.
TEST_F(PageCommandsTest, AFolderPickForTheSettingsPageWithoutItsWindowStandsAloneAndItsAnswerIsDropped) {
    loadMainPage();
    message(PageMessage::PickFolder{"s1"}, Page::settings);
    ASSERT_EQ(application_.picks.size(), 1u);
    application_.picks[0].done("/home/u/project");
    EXPECT_TRUE(mainView().scripts.empty());
    EXPECT_EQ(application_.settingsViewsMade, 0);
}

// The completion is copied out first and outlives the commands, as a real picker's could. The main
// window still exists, so a wrongly delivered answer would show in its scripts.
TEST_F(PageCommandsTest, AnAnswerAfterTheCommandsAreGoneIsDropped) {
    loadMainPage();
    message(PageMessage::PickFolder{"r1"}, Page::main);
    auto done = mainView().picks[0].done;
    commands_.reset();
    done("/home/u/project");
    EXPECT_TRUE(mainView().scripts.empty());
}

// Both pages send both messages, hence two entries in each list. The folder's address keeps its
// %20 on the way.
TEST_F(PageCommandsTest, OutsideAddressesAndFoldersGoToTheDesktopFromEitherPage) {
    for (const auto from : {Page::main, Page::settings}) {
        message(PageMessage::OpenExternal{URL::mustParse("https://ostrel.example/")}, from);
        message(PageMessage::OpenFolder{URL::mustParse("file:///home/u/my%20project")}, from);
    }
    EXPECT_EQ(desktop_.opened, std::vector<std::string>(2, "https://ostrel.example/"));
    EXPECT_EQ(desktop_.foldersOpened, std::vector<std::string>(2, "file:///home/u/my%20project"));
}

// No client has been set, so there is no address to load. The alert appears on the main window
// even though the settings were asked for.
TEST_F(PageCommandsTest, WithoutARunningCoreSettingsOpenAnAlertInsteadOfAWindow) {
    message(PageMessage::OpenSettingsWindow{"models"}, Page::main);
    EXPECT_EQ(application_.settingsViewsMade, 0);
    EXPECT_EQ(mainView().alerts, (std::vector<std::pair<std::string, std::string>>{
                                     {"Starting Code…", "Try again in a moment."}}));
}

// The section travels in one of two ways. A new window gets it as the fragment of its address,
// "#models"; an existing one is presented again and gets an "open_settings" command with the
// section "privacy".
TEST_F(PageCommandsTest, TheSettingsWindowIsMadeOnceAndBroughtForwardAtTheAskedSection) {
    commands_->setClient(CoreClient(4100, "T"));
    message(PageMessage::OpenSettingsWindow{"models"}, Page::main);
    auto& view = *application_.settingsView;
    EXPECT_EQ(view.loads, std::vector<std::string>{"http://127.0.0.1:4100/settings?token=T#models"});
    EXPECT_EQ(view.presented, 1);
    EXPECT_TRUE(view.scripts.empty()) << "the section was in the address";

    // The page has to be loaded for the second request, as it is sent a script this time.
    commands_->settingsWindow()->loadFinished();
    message(PageMessage::OpenSettingsWindow{"privacy"}, Page::settings);
    EXPECT_EQ(application_.settingsViewsMade, 1);
    EXPECT_EQ(view.presented, 2);
    ShellToPage::Command open;
    open.name = "open_settings";
    open.section = "privacy";
    EXPECT_EQ(view.scripts, std::vector<std::string>{script(open)});
}

// The same change is sent from both pages. Coming from the main page it must cause no script, so
// that page never gets its own change back.
TEST_F(PageCommandsTest, SettingsChangesReachTheMainPageOnlyFromTheSettingsPage) {
    loadMainPage();
    openSettings();
    const std::pair<PageMessage::SettingsChange, const char*> cases[] = {
        {PageMessage::SettingsChange::providers, "providers_changed"},
        {PageMessage::SettingsChange::library, "library_changed"},
        {PageMessage::SettingsChange::showColumns, "show_columns"},
    };
    for (const auto& [change, name] : cases) {
        SCOPED_TRACE(name);
        // Removes the script of the previous case, so that each case is checked alone.
        mainView().scripts.clear();
        message(PageMessage::SettingsChanged{change}, Page::main);
        EXPECT_TRUE(mainView().scripts.empty());
        message(PageMessage::SettingsChanged{change}, Page::settings);
        EXPECT_EQ(mainScripts(), std::vector<std::string>{commandScript(name)});
    }
}

// The main page's CloseWindow must leave the settings window alone. From the settings page, the
// controller is already gone before the main thread is drained, so a request right after the close
// cannot find the old window.
TEST_F(PageCommandsTest, CloseWindowClosesTheSettingsWindowOnlyFromItsOwnPage) {
    auto& view = openSettings();
    message(PageMessage::CloseWindow{}, Page::main);
    EXPECT_EQ(view.closed, 0);
    ASSERT_NE(commands_->settingsWindow(), nullptr);

    message(PageMessage::CloseWindow{}, Page::settings);
    EXPECT_EQ(view.closed, 1);
    EXPECT_EQ(commands_->settingsWindow(), nullptr) << "forgotten at once";
    mainThread_->drain();

    // The next one is a new window.
    commands_->openSettingsWindow("data");
    EXPECT_EQ(application_.settingsViewsMade, 2);
}

// Clearing the client closes the window and also brings back the alert for later requests: the
// count of views stays at one.
TEST_F(PageCommandsTest, TheCoreStoppingClosesTheSettingsWindow) {
    auto& view = openSettings();
    commands_->setClient(std::nullopt);
    EXPECT_EQ(view.closed, 1);
    EXPECT_EQ(commands_->settingsWindow(), nullptr);
    mainThread_->drain();
    commands_->openSettingsWindow(std::nullopt);
    EXPECT_EQ(application_.settingsViewsMade, 1) << "no window on a core that is gone";
    EXPECT_EQ(mainView().alerts.size(), 1u);
}

// Covers two states, no settings window at all and a window whose page is still loading. In
// neither may the send reach a view or fail.
TEST_F(PageCommandsTest, MessagesToASettingsPageThatIsNotThereAreDropped) {
    commands_->send({ShellToPage::PickedFolder{"r", std::nullopt}}, Page::settings);
    commands_->setClient(CoreClient(4100, "T"));
    commands_->openSettingsWindow(std::nullopt);
    commands_->send({ShellToPage::PickedFolder{"r", std::nullopt}}, Page::settings);
    EXPECT_TRUE(application_.settingsView->scripts.empty()) << "its page has not loaded";
}

// Both pages must cause the same five calls, so the expected list is repeated once. Of
// Language{"de", "fr"} only "de" is passed on, and a check for updates is recorded as "check
// settings" even when the main page asked.
TEST_F(PageCommandsTest, DirectCommandsGoToTheDirectServices) {
    for (const auto from : {Page::main, Page::settings}) {
        message(PageMessage::SetDirect{false, std::nullopt}, from);
        message(PageMessage::Language{"de", "fr"}, from);
        message(PageMessage::CheckUpdates{}, from);
        message(PageMessage::InstallUpdate{}, from);
        message(PageMessage::WriteReview{}, from);
    }
    const std::vector<std::string> once{"set off -", "language de", "check settings", "install update",
                                        "write review"};
    auto twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(direct_.calls, twice);
}

// A request is answered to the asking page only, and not at all while there is no state. By
// contrast, sendDirectState reaches both pages: the main page gets its first script and the
// settings page its second.
TEST_F(PageCommandsTest, GetDirectAnswersThePageThatAskedWhenThereIsAState) {
    loadMainPage();
    auto& settings = openSettings();
    message(PageMessage::GetDirect{}, Page::settings);
    EXPECT_TRUE(settings.scripts.empty()) << "no state, no answer";

    direct_.directState = someState;
    message(PageMessage::GetDirect{}, Page::settings);
    EXPECT_EQ(settings.scripts, std::vector<std::string>{ShellToPage{someState}.javaScript()});
    EXPECT_TRUE(mainView().scripts.empty());

    commands_->sendDirectState();
    EXPECT_EQ(mainScripts(), std::vector<std::string>{ShellToPage{someState}.javaScript()});
    EXPECT_EQ(settings.scripts.size(), 2u);
}

// The command counts as not taken in two cases: the page has not loaded, or its completion reports
// false. Both log the same line, and the window is brought forward even when the page has not
// loaded.
TEST_F(PageCommandsTest, NewConversationAsksTheLoadedPageAndSaysWhenItDidNotTakeIt) {
    const std::string notTaken =
        "ostrel-code: the page does not take shell commands yet (new_conversation)\n";
    {
        CapturedStandardError log;
        commands_->newConversation();
        EXPECT_EQ(log.read(), notTaken) << "a page that has not loaded";
    }
    EXPECT_EQ(mainView().presented, 1);

    loadMainPage();
    commands_->newConversation();
    ASSERT_EQ(mainScripts(), std::vector<std::string>{commandScript("new_conversation")});
    CapturedStandardError log;
    mainView().scripts[0].second(true);
    EXPECT_EQ(log.read(), "");
    commands_->newConversation();
    // Created after the command was sent, so it holds only what the completion writes.
    CapturedStandardError notTakenLog;
    mainView().scripts[1].second(false);
    EXPECT_EQ(notTakenLog.read(), notTaken);
}

// The core here answers everything with 500, and the queue of API calls must stay empty. Once the
// page reports true, adding the project is the page's job, and a direct call would add it twice.
TEST_F(PageCommandsTest, OpenProjectHandsTheFolderToThePageWhenItTakesIt) {
    RawHTTPServer core(RawHTTPServer::answer(500, "{}"));
    commands_->setClient(CoreClient(core.port(), "T"));
    loadMainPage();
    commands_->openProject();
    EXPECT_EQ(mainView().presented, 1);
    ASSERT_EQ(mainView().picks.size(), 1u);
    mainView().picks[0].done("/home/u/project");
    ShellToPage::Command add;
    add.name = "add_project";
    add.path = "/home/u/project";
    ASSERT_EQ(mainScripts(), std::vector<std::string>{script(add)});
    mainView().scripts[0].second(true);
    EXPECT_TRUE(calls_->calls.empty()) << "no call of the core's API";

    commands_->openProject();
    mainView().picks[1].done(std::nullopt);
    EXPECT_EQ(mainView().scripts.size(), 1u) << "a cancelled pick does nothing";
}

// Two ways lead to the direct API call: a page that has not loaded is skipped, and a loaded one is
// asked first and reports false. Both cases run on the same fixture, so the second starts from
// what the first left behind.
TEST_F(PageCommandsTest, OpenProjectAddsTheFolderDirectlyWhenThePageCannot) {
    RawHTTPServer core(
        RawHTTPServer::answer(201, R"({"id":"p1","name":"project","path":"/home/u/project"})"));
    commands_->setClient(CoreClient(core.port(), "T"));
    struct Case {
        const char* name;
        bool loaded;
    };
    for (const auto& c : {Case{"not loaded", false}, Case{"not taken", true}}) {
        SCOPED_TRACE(c.name);
        if (c.loaded) {
            loadMainPage();
        }
        // Index 0 below has to mean this round's picker and script, not those of the round before.
        mainView().scripts.clear();
        mainView().picks.clear();
        commands_->openProject();
        mainView().picks[0].done("/home/u/project");
        if (c.loaded) {
            mainView().scripts[0].second(false);
            // Drops the refused add_project script, so that the count at the end of the round sees
            // only the message about changed projects.
            mainView().scripts.clear();
        }
        ASSERT_EQ(calls_->calls.size(), 1u);
        CapturedStandardError log;
        // Makes the HTTP request; the drain after it delivers the outcome, which writes the log
        // line and informs a loaded page.
        calls_->runAll();
        mainThread_->drain();
        EXPECT_EQ(log.read(), "ostrel-code: added project project\n");
        // Only a loaded page hears that the projects changed.
        EXPECT_EQ(mainView().scripts.size(), c.loaded ? 1u : 0u);
    }
    const auto requests = core.requests();
    // One POST for each case, so the refused script did not lead to a second attempt.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/projects");
    EXPECT_EQ(nlohmann::json::parse(requests[0].body), (nlohmann::json{{"path", "/home/u/project"}}));
}

// The page has not loaded, so the folder goes straight to the API. The alert's text is the message
// inside the error body of the 400 answer, here "Not a folder: /x".
TEST_F(PageCommandsTest, AProjectTheCoreRefusesShowsItsMessage) {
    RawHTTPServer core(RawHTTPServer::answer(400, R"({"error":{"message":"Not a folder: /x"}})"));
    commands_->setClient(CoreClient(core.port(), "T"));
    commands_->openProject();
    mainView().picks[0].done("/x");
    calls_->runAll();
    mainThread_->drain();
    EXPECT_EQ(mainView().alerts, (std::vector<std::pair<std::string, std::string>>{
                                     {"The folder could not be opened as a project.", "Not a folder: /x"}}));
}

// The picker opens even without a client; the alert comes only once a folder is chosen, and no API
// call is queued.
TEST_F(PageCommandsTest, OpenProjectWithoutACoreShowsTheStartingAlert) {
    commands_->openProject();
    mainView().picks[0].done("/home/u/project");
    EXPECT_TRUE(calls_->calls.empty());
    EXPECT_EQ(mainView().alerts, (std::vector<std::pair<std::string, std::string>>{
                                     {"Starting Code…", "Try again in a moment."}}));
}

} // namespace
