/*
 * Drives AppDelegate through launch, core states, messages, menu commands and quitting, with fakes
 * in place of the toolkit, the supervisor, the keyring and the desktop. The fixture builds the
 * delegate from these fakes and keeps what it hands back, such as the supervisor's configuration
 * and the notifier's click callback. Work for the main thread, for background calls and for the
 * keyring waits in queues that a test empties by hand, so each test decides what has happened at
 * the moment it looks. A call from the supervisor thus shows after mainThread_->drain(), and a
 * background answer needs calls_->runAll() first.
 */
#include "AppFakes.hpp"
#include "app/AppDelegate.hpp"
#include "app/runtime/AppInfo.hpp"
#include "settings/SettingsKey.hpp"
#include "support/CapturedStandardError.hpp"
#include "support/MemorySecretStore.hpp"
#include "support/RawHTTPServer.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

// Expected word for word both in the log and in the failure overlay.
const std::string coreMissing = "The core is missing from the app (ostrel-code-core). Build the app with "
                                "scripts/build.sh, or set OSTREL_CODE_CORE_BIN or OSTREL_CODE_DEV=1 for "
                                "development.";

CoreState running(int port, BootProtocol boot = BootProtocol::shell) {
    return {CoreState::Running{port, "T" + std::to_string(port), boot}};
}

class AppDelegateTest : public ::testing::Test {
protected:
    // Builds a delegate that has not launched. Settings such as env_, withNotifier_ and
    // application_.other must be changed before this call if they are to count at launch.
    std::shared_ptr<AppDelegate> make() {
        AppDelegate::Services services{application_, mainThread_, calls_, badge_,
                                       desktop_,     settings_,   direct_};
        // Stands in for starting a real supervisor: it keeps the configuration for inspection and
        // replaces supervisor_ with a new fake, so supervisorsMade_ tells a reused supervisor from
        // a second one.
        services.superviseCore = [this](SupervisorConfig config) {
            config_.emplace(std::move(config));
            supervisor_ = std::make_shared<FakeSupervisor>();
            ++supervisorsMade_;
            return supervisor_;
        };
        if (withNotifier_) {
            // The callback is kept so that a test can play a click on a notification by calling
            // openConversation_.
            services.makeNotifier = [this](std::function<void(const std::string&)> openConversation) {
                openConversation_ = std::move(openConversation);
                return notifier_;
            };
        }
        // The set is consulted at each call, so a test can make the core appear or vanish after
        // the delegate was built.
        services.files = {[this](const std::string& path) { return executables_.contains(path); },
                          [](const std::string&) { return false; }};
        services.secretStore = secrets_;
        services.keyringCalls = keyring_;
        return AppDelegate::make(env_, std::filesystem::path("/res"), std::move(services));
    }
    // Launched, with the core started.
    std::shared_ptr<AppDelegate> launched() {
        // willFinishLaunching starts the core and didFinishLaunching makes the window, so both
        // must run, in this order.
        auto delegate = make();
        EXPECT_TRUE(delegate->willFinishLaunching());
        delegate->didFinishLaunching();
        return delegate;
    }
    // Valid only once didFinishLaunching has made the window; before that application_.view is
    // null.
    FakeView& view() { return *application_.view; }
    const StatusModel::Phase& phase(AppDelegate& delegate) {
        return delegate.windowController()->status().phase();
    }

    Environment env_{{"HOME", "/home/u"}};
    std::set<std::string> executables_{"/res/ostrel-code-core"};
    FakeApplication application_;
    std::shared_ptr<QueuedMainThread> mainThread_ = std::make_shared<QueuedMainThread>();
    std::shared_ptr<QueuedCalls> calls_ = std::make_shared<QueuedCalls>();
    std::shared_ptr<MemorySecretStore> secrets_ = std::make_shared<MemorySecretStore>();
    std::shared_ptr<QueuedCalls> keyring_ = std::make_shared<QueuedCalls>();
    FakeBadge badge_;
    FakeDesktop desktop_;
    // folder_, store_ and settings_ must stay in this order, as each is initialised from the one
    // before it.
    TemporaryFolder folder_;
    std::shared_ptr<SettingsStore> store_ =
        std::make_shared<SettingsStore>(folder_.path() / "settings.json", [](const std::string&) {});
    SettingsWriter settings_{store_};
    FakeDirectServices direct_;
    bool withNotifier_ = true;
    std::shared_ptr<FakeNotifier> notifier_ = std::make_shared<FakeNotifier>();
    std::function<void(const std::string&)> openConversation_;
    // Null until the delegate asks for a supervisor, which tests use to see that no core was
    // started.
    std::shared_ptr<FakeSupervisor> supervisor_;
    std::optional<SupervisorConfig> config_;
    int supervisorsMade_ = 0;
};

// The other instance is set before launch. willFinishLaunching then returns false, and a handler,
// window or supervisor made before that answer would show in the checks below.
TEST_F(AppDelegateTest, ASecondStartBringsTheFirstForwardAndMakesNothing) {
    application_.other = Application::OtherInstance{4242};
    auto delegate = make();
    CapturedStandardError log;
    EXPECT_FALSE(delegate->willFinishLaunching());
    EXPECT_EQ(log.read(), "ostrel-code: another Ostrel Code is running (pid 4242); bringing it forward\n");
    EXPECT_EQ(application_.otherActivated, 1);
    EXPECT_FALSE(application_.signalHandler) << "no signal handlers";
    EXPECT_EQ(application_.view, nullptr) << "no window";
    EXPECT_EQ(supervisorsMade_, 0) << "no core";
}

TEST_F(AppDelegateTest, LaunchShowsStartingAndStartsTheCoreOfTheResourcesFolder) {
    // Capturing begins before the launch, because the line with the core's path is written during
    // it.
    CapturedStandardError log;
    auto delegate = launched();
    EXPECT_TRUE(application_.signalHandler);
    EXPECT_EQ(view().presented, 1);
    EXPECT_EQ(view().statusVisible, true);
    EXPECT_EQ(phase(*delegate), StatusModel::Phase(StatusModel::Starting{"Starting Code…", std::nullopt}));
    ASSERT_TRUE(config_);
    EXPECT_EQ(config_->source, (CoreSource{CoreSource::Binary{"/res/ostrel-code-core", "/res/web"}}));
    EXPECT_EQ(config_->baseEnvironment, env_);
    EXPECT_TRUE(config_->secrets().empty());
    // A single start shows that didFinishLaunching does not start the core a second time.
    EXPECT_EQ(supervisor_->calls(), std::vector<std::string>{"start"});
    EXPECT_EQ(direct_.calls, std::vector<std::string>{"start"}) << "started once, after its onChange was set";
    EXPECT_EQ(log.read(), "ostrel-code: core: /res/ostrel-code-core, web UI: /res/web\n");
}

TEST_F(AppDelegateTest, TheCoreStartsBeforeTheWindowAndWhatItReportedMeanwhileShowsInIt) {
    auto delegate = make();
    ASSERT_TRUE(delegate->willFinishLaunching());
    EXPECT_EQ(application_.view, nullptr) << "no window yet";
    ASSERT_TRUE(supervisor_);
    EXPECT_EQ(supervisor_->calls(), std::vector<std::string>{"start"});
    // These reports are queued and then drained while there is no window. The delegate has to
    // remember the latest state, since the window made afterwards loads the page of port 4100 from
    // it.
    supervisor_->onState({CoreState::Starting{1}});
    supervisor_->onState(running(4100));
    mainThread_->drain();

    delegate->didFinishLaunching();
    EXPECT_EQ(view().presented, 1);
    EXPECT_EQ(view().loads, std::vector<std::string>{"http://127.0.0.1:4100/?token=T4100"});
    EXPECT_EQ(delegate->coreState(), running(4100));
    EXPECT_EQ(supervisor_->calls(), std::vector<std::string>{"start"}) << "started once";
}

// A missing core does not stop the launch: the window still opens and shows the error. Retrying
// and restarting then differ, as only a restart searches for the core once more.
TEST_F(AppDelegateTest, ACoreThatCannotBeFoundEndsInTheFailureOverlay) {
    executables_.clear();
    CapturedStandardError log;
    auto delegate = launched();
    EXPECT_EQ(log.read(), "ostrel-code: error: " + coreMissing + "\n");
    EXPECT_EQ(phase(*delegate), StatusModel::Phase(StatusModel::Failed{coreMissing, {}}));
    EXPECT_EQ(view().statusVisible, true);
    EXPECT_EQ(supervisorsMade_, 0);

    delegate->windowController()->retry();
    EXPECT_EQ(supervisorsMade_, 0) << "Try Again has no supervisor to start";

    executables_.insert("/res/ostrel-code-core");
    delegate->restartCore();
    EXPECT_EQ(supervisorsMade_, 1) << "a restart on request looks for the core again";
    EXPECT_EQ(supervisor_->calls(), std::vector<std::string>{"start"});
}

TEST_F(AppDelegateTest, TryAgainStartsTheSupervisor) {
    auto delegate = launched();
    delegate->windowController()->retry();
    // The second start goes to the same supervisor, with no stop in between.
    EXPECT_EQ(supervisor_->calls(), (std::vector<std::string>{"start", "start"}));
}

TEST_F(AppDelegateTest, ReportsReachTheMainThreadOneByOneInOrder) {
    auto delegate = launched();
    // A real second thread makes the reports. It is joined before anything is checked, so the test
    // reads the fakes without a race, and what it sees is only queued.
    std::thread supervisorThread([this] {
        supervisor_->onState({CoreState::Starting{1}});
        supervisor_->onMessage({CoreMessage::Attention{2}});
        supervisor_->onState(running(4100));
        supervisor_->onMessage({CoreMessage::Attention{3}});
    });
    supervisorThread.join();
    EXPECT_FALSE(delegate->client()) << "nothing happens off the main thread";
    EXPECT_TRUE(badge_.changes.empty());

    mainThread_->drain();
    // The Starting state clears the badge, which gives the empty first entry; the running state
    // leaves the 2 alone, and the second message sets 3. Any other order of delivery would change
    // this list.
    EXPECT_EQ(badge_.changes, (std::vector<std::optional<int>>{std::nullopt, 2, 3}));
    ASSERT_TRUE(delegate->client());
    EXPECT_EQ(delegate->client()->port(), 4100);
    EXPECT_EQ(delegate->coreState(), running(4100));
}

// The report is already queued when the delegate goes, so the queued work must not rely on the
// delegate still being there.
TEST_F(AppDelegateTest, ReportsForADelegateThatIsGoneAreDropped) {
    auto delegate = launched();
    const auto supervisor = supervisor_;
    supervisor->onMessage({CoreMessage::Attention{2}});
    delegate.reset();
    // Cleared after the reset, so that only the effect of the queued report would show.
    badge_.changes.clear();
    mainThread_->drain();
    EXPECT_TRUE(badge_.changes.empty());
}

// Each case begins with a core running on port 4100 and a badge of 5, then applies one state.
// Starting from an attached core makes it visible whether the state detaches it.
TEST_F(AppDelegateTest, EachStateSetsTheWindowAndDetachesUnlessTheCoreRuns) {
    const std::vector<std::string> rawLog{"core: boom", "shell: the core exited unexpectedly (exit code 1)"};
    struct Case {
        const char* name;
        CoreState state;
        std::optional<StatusModel::Phase> phase; // none: the overlay stays as it was
        bool overlayShown;
        bool attached;
    };
    const Case cases[] = {
        {"starting",
         {CoreState::Starting{2}},
         StatusModel::Starting{"Starting Code…", std::nullopt},
         true,
         false},
        {"waiting",
         {CoreState::WaitingToRestart{0.5, 2}},
         StatusModel::Starting{"Restarting Code…", "Trying again in 0.5 seconds."},
         true,
         false},
        {"failed",
         {CoreState::Failed{"Ostrel Code could not start its core: x.", rawLog}},
         StatusModel::Failed{"Ostrel Code could not start its core: x.", rawLog},
         true,
         false},
        {"stopped", {CoreState::Stopped{}}, std::nullopt, false, false},
        {"running", running(4200), std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto delegate = launched();
        delegate->coreStateChanged(running(4100));
        delegate->coreMessage({CoreMessage::Attention{5}});
        const auto phaseBefore = phase(*delegate);
        // The overlay is hidden by hand and the counters are reset, so what is seen below comes
        // from the state under test. The notifier is shared by all cases and would otherwise carry
        // its count over.
        view().statusVisible = false;
        badge_.changes.clear();
        notifier_->clientsSet = 0;

        CapturedStandardError log;
        delegate->coreStateChanged(c.state);
        // Only the beginning is compared, which leaves room for further lines after the state's
        // own.
        EXPECT_TRUE(log.read().starts_with("ostrel-code: core state: " + c.state.description() + "\n"));
        // A case without a phase expects the one from before the change, as with the stopped and
        // the running core.
        EXPECT_EQ(phase(*delegate), c.phase.value_or(phaseBefore));
        EXPECT_EQ(view().statusVisible,
                  c.overlayShown ? std::optional<bool>(true) : std::optional<bool>(false));
        EXPECT_EQ(delegate->coreState(), c.state);
        EXPECT_EQ(delegate->client().has_value(), c.attached);
        EXPECT_EQ(notifier_->client.has_value(), c.attached);
        // The client is set once in each case, with a value for a running core and with none for
        // the others.
        EXPECT_EQ(notifier_->clientsSet, 1) << "the notifier forgets the last poll";
        if (c.attached) {
            EXPECT_TRUE(badge_.changes.empty()) << "a running core keeps the badge";
        } else {
            EXPECT_EQ(badge_.changes, std::vector<std::optional<int>>{std::nullopt})
                << "the badge is cleared";
        }
    }
}

TEST_F(AppDelegateTest, RunningLoadsTheWebUIAndSetsTheNotifierPolling) {
    auto delegate = launched();
    // The boot protocol alone decides about polling here; the second core differs in it and in its
    // port, and switches polling off again.
    delegate->coreStateChanged(running(4100, BootProtocol::legacy));
    EXPECT_EQ(view().loads, std::vector<std::string>{"http://127.0.0.1:4100/?token=T4100"});
    EXPECT_EQ(notifier_->client->port(), 4100);
    EXPECT_EQ(notifier_->polling, true) << "a legacy core is polled";

    delegate->coreStateChanged(running(4200, BootProtocol::shell));
    EXPECT_EQ(notifier_->polling, false) << "a shell-protocol core reports its events";
}

TEST_F(AppDelegateTest, StartingAfterTheFirstLoadSaysRestarting) {
    auto delegate = launched();
    delegate->coreStateChanged(running(4100));
    // The end of the first load is what changes the wording. The starting case in the table above
    // has no such call and therefore still expects "Starting Code…".
    delegate->windowController()->loadFinished();
    delegate->coreStateChanged({CoreState::Starting{1}});
    EXPECT_EQ(phase(*delegate), StatusModel::Phase(StatusModel::Starting{"Restarting Code…", std::nullopt}));
    EXPECT_EQ(view().statusVisible, true);
}

// Uses a real local server, so the request itself can be inspected. Running the queued call
// performs the request, and draining the main thread delivers the answer to the delegate.
TEST_F(AppDelegateTest, TheHealthCheckLogsTheVersionOfThePresentCoreOnly) {
    RawHTTPServer server(RawHTTPServer::answer(200, R"({"status":"ok","version":"1.2.3"})"));
    auto delegate = launched();
    delegate->coreStateChanged(running(server.port()));
    // Becoming running queues exactly one background call, the health check.
    ASSERT_EQ(calls_->calls.size(), 1u);
    {
        CapturedStandardError log;
        calls_->runAll();
        mainThread_->drain();
        EXPECT_EQ(log.read(), "ostrel-code: core health: version 1.2.3\n");
    }
    EXPECT_EQ(server.requests().at(0).target, "/api/health");
    EXPECT_EQ(server.requests().at(0).headers.at("authorization"),
              "Bearer T" + std::to_string(server.port()));

    // An answer that arrives after its core has gone says nothing about the present one.
    delegate->coreStateChanged(running(server.port()));
    // The core stops while its health check is still queued. The server answers the request all
    // the same, and the delegate has to drop the answer because the core it asked is no longer the
    // present one.
    delegate->coreStateChanged({CoreState::Stopped{}});
    CapturedStandardError log;
    calls_->runAll();
    mainThread_->drain();
    EXPECT_EQ(log.read(), "");
}

// The log carries the message from the body of the error response, not the status code 500.
TEST_F(AppDelegateTest, AFailedHealthCheckIsLoggedAsAnError) {
    RawHTTPServer server(RawHTTPServer::answer(500, R"({"error":{"message":"not yet"}})"));
    auto delegate = launched();
    delegate->coreStateChanged(running(server.port()));
    CapturedStandardError log;
    calls_->runAll();
    mainThread_->drain();
    EXPECT_EQ(log.read(), "ostrel-code: error: core health check failed: not yet\n");
}

TEST_F(AppDelegateTest, TheBadgeShowsTheAttentionCount) {
    auto delegate = launched();
    delegate->coreMessage({CoreMessage::Attention{3}});
    EXPECT_EQ(badge_.shown(), 3);
    delegate->coreMessage({CoreMessage::Attention{1}});
    EXPECT_EQ(badge_.shown(), 1);
    delegate->coreMessage({CoreMessage::Attention{0}});
    // A count of zero clears the badge instead of showing a 0.
    EXPECT_EQ(badge_.changes.back(), std::nullopt);
}

TEST_F(AppDelegateTest, TheMainWindowsActiveStateAndTheCoresNotificationsReachTheNotifier) {
    auto delegate = launched();
    delegate->appActiveChanged(false);
    EXPECT_EQ(notifier_->active, false);
    // The whole message is compared on arrival, so no field may be lost or altered on the way to
    // the notifier.
    const CoreMessage::Notify notify{CoreMessage::NotifyKind::finished, "", "Done.", "p1", "c1"};
    delegate->coreMessage({notify});
    EXPECT_EQ(notifier_->notified, std::vector{notify});
    delegate->appActiveChanged(true);
    EXPECT_EQ(notifier_->active, true);
}

TEST_F(AppDelegateTest, TheNotifierLearnsAtLaunchWhetherTheAppIsInFront) {
    for (const bool inFront : {false, true}) {
        // Set before the launch, since the notifier has to get the value without any
        // appActiveChanged call. Both values are tried, so a fixed default in the notifier could
        // not pass.
        application_.inFront = inFront;
        auto delegate = launched();
        EXPECT_EQ(notifier_->active, inFront);
    }
}

TEST_F(AppDelegateTest, WithoutANotifierNothingIsPosted) {
    // The fixture then leaves makeNotifier unset. The fake notifier still exists but must stay
    // untouched, and the messages below must be handled without one.
    withNotifier_ = false;
    auto delegate = launched();
    delegate->appActiveChanged(false);
    delegate->coreMessage({CoreMessage::Notify{CoreMessage::NotifyKind::approval, "t", "b", {}, "c1"}});
    delegate->coreStateChanged(running(4100));
    EXPECT_FALSE(openConversation_);
    EXPECT_TRUE(notifier_->notified.empty());
    EXPECT_EQ(notifier_->clientsSet, 0);
}

TEST_F(AppDelegateTest, ANotificationClickBringsTheWindowForwardAndOpensTheConversation) {
    auto delegate = launched();
    ASSERT_TRUE(openConversation_);
    openConversation_("c42");
    // The launch presents the window once and the click a second time.
    EXPECT_EQ(view().presented, 2);
    ASSERT_EQ(view().scripts.size(), 1u);
    // The conversation opens by a change of the page's hash, so the page is not loaded anew.
    EXPECT_EQ(view().scripts[0].first, "location.hash = '#/c/c42';");
}

TEST_F(AppDelegateTest, KeysFromTheCoreGoToTheKeychainAndNeverToTheLog) {
    auto delegate = launched();
    CapturedStandardError log;
    delegate->coreMessage({CoreMessage::StoreSecret{"anthropic", "sk-very-secret"}});
    delegate->coreMessage({CoreMessage::StoreSecret{"openai", "sk-open"}});
    delegate->coreMessage({CoreMessage::DeleteSecret{"openai"}});
    // The messages alone change nothing in the store; the keyring work waits in its own queue
    // until the next line runs it.
    EXPECT_TRUE(secrets_->items.empty()) << "the keyring was called on the main thread";
    keyring_->runAll();
    // The openai key is stored and then deleted, in the order of the messages, so just the
    // anthropic key is left. Its item is filed under service and provider, with a label made of
    // both.
    EXPECT_EQ(secrets_->items,
              (std::map<MemorySecretStore::Key, MemorySecretStore::Item>{
                  {{"Ostrel Code", "anthropic"}, {"Ostrel Code: anthropic", "sk-very-secret"}},
              }));
    // Comparing the complete log shows that neither key text got into it.
    EXPECT_EQ(log.read(), "ostrel-code: saved the anthropic key in the Keychain (from the web UI)\n"
                          "ostrel-code: saved the openai key in the Keychain (from the web UI)\n"
                          "ostrel-code: removed the openai key from the Keychain (from the web UI)\n");
}

TEST_F(AppDelegateTest, EveryCoreGetsTheKeysOfTheServiceTheEnvironmentNames) {
    struct Case {
        const char* service; // none: the variable is not set
        ProviderKeys keys;
    };
    const Case cases[] = {
        {nullptr, {{"anthropic", "sk-default"}}},
        {"", {{"anthropic", "sk-default"}}},
        {"Ostrel Code Tests", {{"openai", "sk-tests"}}},
    };
    // Each service holds a different key, so the keys handed to the core tell which service was
    // read.
    secrets_->items[{"Ostrel Code", "anthropic"}] = {"Ostrel Code: anthropic", "sk-default"};
    secrets_->items[{"Ostrel Code Tests", "openai"}] = {"Ostrel Code Tests: openai", "sk-tests"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service ? c.service : "(unset)");
        // Removed first, because emplace does not replace a value left by the previous case.
        env_.erase("OSTREL_CODE_KEYCHAIN_SERVICE");
        if (c.service) {
            env_.emplace("OSTREL_CODE_KEYCHAIN_SERVICE", c.service);
        }
        auto delegate = launched();
        ASSERT_TRUE(config_);
        // The configuration holds a function for the keys, not the keys themselves, and calling it
        // reads the store.
        EXPECT_EQ(config_->secrets(), c.keys);
    }
}

TEST_F(AppDelegateTest, AKeyThatCannotBeKeptIsShownOnThePagesWithTheKeyringsMessage) {
    auto delegate = launched();
    delegate->coreStateChanged(running(4100));
    // Both pages are brought to the loaded state, as a page that has not loaded is sent no
    // scripts.
    delegate->windowController()->loadFinished();
    delegate->pageMessage({PageMessage::OpenSettingsWindow{std::nullopt}}, WebSession::Page::main);
    delegate->pageCommands()->settingsWindow()->loadFinished();
    // Drops the scripts sent so far, so that the error is the only one counted below.
    view().scripts.clear();
    secrets_->failure =
        KeychainError(2, "The name org.freedesktop.secrets was not provided by any .service files");

    CapturedStandardError log;
    delegate->coreMessage({CoreMessage::StoreSecret{"openai", "sk-open"}});
    // The failure happens in the keyring's queue and comes back through the main thread, so both
    // queues have to run before the pages show it.
    keyring_->runAll();
    mainThread_->drain();
    // The message joins three parts: what could not be done, with the provider's display name
    // OpenAI instead of its identifier, the error number 2, and the keyring's own text.
    const std::string message =
        "Code could not store the OpenAI key in the keyring: Keychain error 2: The name "
        "org.freedesktop.secrets was not provided by any .service files";
    const auto script = ShellToPage{ShellToPage::ShellError{message}}.javaScript();
    ASSERT_EQ(view().scripts.size(), 1u);
    EXPECT_EQ(view().scripts[0].first, script);
    EXPECT_EQ(application_.settingsView->scripts, std::vector{script});
    EXPECT_NE(log.read().find("ostrel-code: error: could not change the openai key in the Keychain: "),
              std::string::npos);
}

TEST_F(AppDelegateTest, PageMessagesReachThePageCommands) {
    auto delegate = launched();
    delegate->pageMessage({PageMessage::OpenExternal{URL::mustParse("https://ostrel.example/help")}},
                          WebSession::Page::main);
    EXPECT_EQ(desktop_.opened, std::vector<std::string>{"https://ostrel.example/help"});
}

TEST_F(AppDelegateTest, TheSettingsWindowFollowsTheCore) {
    auto delegate = launched();
    delegate->pageMessage({PageMessage::OpenSettingsWindow{"models"}}, WebSession::Page::main);
    // Without a core there is no page to show, so the request ends in an alert on the main window
    // and no settings view is made.
    EXPECT_EQ(application_.settingsViewsMade, 0) << "no core yet";
    EXPECT_EQ(view().alerts.size(), 1u);

    delegate->coreStateChanged(running(4100));
    delegate->pageMessage({PageMessage::OpenSettingsWindow{"models"}}, WebSession::Page::main);
    ASSERT_EQ(application_.settingsViewsMade, 1);
    // The section named in the message becomes the fragment of the address, after the token.
    EXPECT_EQ(application_.settingsView->loads,
              std::vector<std::string>{"http://127.0.0.1:4100/settings?token=T4100#models"});

    // A restarting core takes its settings page with it.
    delegate->coreStateChanged({CoreState::WaitingToRestart{0.5, 1}});
    EXPECT_EQ(delegate->pageCommands()->settingsWindow(), nullptr);
    EXPECT_EQ(application_.settingsView->closed, 1);
    // Work queued by the closing window is run before the menu asks for the settings again.
    mainThread_->drain();
    application_.menu.choose(MainMenu::Command::showSettings);
    // The count stays at one and a second alert appears: the menu meets the same refusal as the
    // page did.
    EXPECT_EQ(application_.settingsViewsMade, 1);
    EXPECT_EQ(view().alerts.size(), 2u);
}

TEST_F(AppDelegateTest, TheMenuBarIsInstalledBeforeTheWindowIsMade) {
    auto delegate = launched();
    EXPECT_FALSE(application_.windowBeforeMenu);
    EXPECT_EQ(application_.menus.size(), MainMenu::bar().size());
    application_.menu.choose(MainMenu::Command::zoomIn);
    // One zoom step multiplies by 1.1, starting from 1.
    EXPECT_DOUBLE_EQ(view().zoom(), 1.1);
}

TEST_F(AppDelegateTest, EveryAppCommandOfTheMenuIsBoundAtLaunchAndNoToolkitCommand) {
    auto delegate = launched();
    // Gathers the commands that the menu table assigns to the app. Comparing this set with what
    // was bound catches both a forgotten command and one that has no item.
    std::set<MainMenu::Command> app;
    for (const auto& menu : MainMenu::bar()) {
        for (const auto& section : menu.sections) {
            for (const auto& item : section.items) {
                if (item.handler == MainMenu::Handler::app) {
                    app.insert(item.command);
                }
            }
        }
    }
    // The fake menu also fails a command bound twice, a toolkit command bound, and a state pushed for an
    // item the table does not mark as following the app's state.
    EXPECT_EQ(application_.menu.bound(), app);
}

TEST_F(AppDelegateTest, TheFullScreenItemFollowsTheMainWindow) {
    using MainMenu::Command;
    auto delegate = launched();
    EXPECT_EQ(application_.menu.titles.at(Command::toggleFullScreen), "Enter Full Screen");
    // The title follows what the window reports as shown, not the choice of the menu item.
    delegate->windowController()->fullScreenShown(true);
    EXPECT_EQ(application_.menu.titles.at(Command::toggleFullScreen), "Exit Full Screen");
    delegate->windowController()->fullScreenShown(false);
    EXPECT_EQ(application_.menu.titles.at(Command::toggleFullScreen), "Enter Full Screen");
}

TEST_F(AppDelegateTest, AChangeOfTheDirectServicesReachesThePages) {
    auto delegate = launched();
    ASSERT_TRUE(direct_.onChange);
    // Calls the function that the delegate set at launch, as the services would after a change. No
    // page has finished loading at this point.
    direct_.onChange();
    EXPECT_TRUE(view().scripts.empty()) << "a page that has not loaded hears nothing";
}

TEST_F(AppDelegateTest, MenuCommandsReachTheirServices) {
    using MainMenu::Command;
    auto delegate = launched();
    for (const auto command : {Command::showUpdateAvailable, Command::checkForUpdates, Command::writeReview,
                               Command::suggestFeature, Command::openHelp, Command::openWhatsNew,
                               Command::reviewOnWeb, Command::buyCoffee, Command::contactSupport}) {
        application_.menu.choose(command);
    }
    // The list begins with the start call from the launch; after it comes one entry for each
    // command, in the order chosen.
    EXPECT_EQ(direct_.calls,
              (std::vector<std::string>{"start", "show-update-available", "check-for-updates", "write-review",
                                        "suggest-feature", "open-help", "open-whats-new", "review-on-web",
                                        "buy-coffee", "contact-support"}));
    application_.menu.choose(Command::showAbout);
    EXPECT_EQ(application_.abouts,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Code", AppInfo::version() + " (" + std::to_string(AppInfo::build()) + ")"}}));
    application_.menu.choose(Command::quit);
    EXPECT_EQ(application_.terminated, 1);
}

TEST_F(AppDelegateTest, ZoomAndReloadCommandsActOnTheMainWindow) {
    using MainMenu::Command;
    auto delegate = launched();
    // Close to the upper limit: 2.8 * 1.1 would be 3.08, so the zoom stops at 3.0 and the second
    // step leaves it there. Zooming out then divides the limited value, giving about 2.73.
    view().zoomFactor = 2.8;
    application_.menu.choose(Command::zoomIn);
    application_.menu.choose(Command::zoomIn);
    EXPECT_DOUBLE_EQ(view().zoom(), 3.0);
    application_.menu.choose(Command::zoomOut);
    EXPECT_DOUBLE_EQ(view().zoom(), 3.0 / 1.1);
    application_.menu.choose(Command::actualSize);
    // The writer is flushed first, so that the store has the new zoom when it is read.
    settings_.flush();
    EXPECT_EQ(store_->number(SettingsKey::pageZoom), 1.0);

    delegate->coreStateChanged(running(4100));
    // The fake view is given its address and the end of its load by hand, so that there is a
    // loaded page to reload.
    view().url = URL::mustParse("http://127.0.0.1:4100/");
    delegate->windowController()->loadFinished();
    application_.menu.choose(Command::reloadPage);
    EXPECT_EQ(view().reloads, 1);
}

TEST_F(AppDelegateTest, CopyCoreLogPutsTheJoinedLinesOnTheClipboard) {
    executables_.clear();
    auto failed = launched();
    application_.menu.choose(MainMenu::Command::copyCoreLog);
    EXPECT_EQ(desktop_.copied, std::vector<std::string>{""}) << "no supervisor: the empty text";

    executables_.insert("/res/ostrel-code-core");
    auto delegate = launched();
    supervisor_->logLines = {"core: one", "core: two"};
    application_.menu.choose(MainMenu::Command::copyCoreLog);
    // Still only the copy from the first delegate: the lines are read in a background call, and
    // the clipboard is set on the main thread afterwards.
    EXPECT_EQ(desktop_.copied.size(), 1u) << "the log is read off the main thread";
    calls_->runAll();
    mainThread_->drain();
    // Lines are joined by a line break, with none after the last.
    EXPECT_EQ(desktop_.copied.back(), "core: one\ncore: two");
}

TEST_F(AppDelegateTest, TheCoresLanguageGoesToTheDirectServices) {
    auto delegate = launched();
    delegate->coreMessage({CoreMessage::Language{"el"}});
    // The language is passed on as received, after the start call of the launch.
    EXPECT_EQ(direct_.calls, (std::vector<std::string>{"start", "language el"}));
}

TEST_F(AppDelegateTest, ATerminationSignalStopsTheCoreFirstThenQuits) {
    auto delegate = launched();
    delegate->coreMessage({CoreMessage::Attention{2}});
    CapturedStandardError log;
    application_.signalHandler(15);
    EXPECT_EQ(log.read(), "ostrel-code: received signal 15, quitting\n");
    // The stop shows without draining any queue, so the handler itself asks for it and does not
    // leave it for later.
    EXPECT_EQ(supervisor_->calls(), (std::vector<std::string>{"start", "stop"}));
    EXPECT_EQ(badge_.changes.back(), std::nullopt);
    EXPECT_EQ(application_.terminated, 1);
    EXPECT_TRUE(delegate->isQuitting());

    delegate->willTerminate();
    // willTerminate stops the supervisor again even after the signal did, so a stop has to be fit
    // for being repeated.
    EXPECT_EQ(supervisor_->calls(), (std::vector<std::string>{"start", "stop", "stop"}));
}

TEST_F(AppDelegateTest, ReportsThatArriveWhileQuittingAreDropped) {
    auto delegate = launched();
    // Both reports are queued before the signal and run after it. The delegate must therefore test
    // for quitting when a report is delivered, not when it is made.
    supervisor_->onState(running(4100));
    supervisor_->onMessage({CoreMessage::Attention{2}});
    application_.signalHandler(15);
    badge_.changes.clear();
    mainThread_->drain();
    EXPECT_FALSE(delegate->client());
    EXPECT_TRUE(view().loads.empty()) << "no page of a core that is being stopped";
    EXPECT_TRUE(badge_.changes.empty());
}

TEST_F(AppDelegateTest, ARestartOnRequestStopsAndStartsOffTheMainThread) {
    auto delegate = launched();
    // A held stop blocks whoever called it. restartCore nevertheless returns, and the second
    // recorded call shows that the stop has begun elsewhere.
    supervisor_->holdStops();
    CapturedStandardError log;
    delegate->restartCore();
    supervisor_->waitForCalls(2);
    EXPECT_EQ(log.read(), "ostrel-code: restarting the core on request\n");
    // Only a thread other than the test's can be waiting in the held stop.
    supervisor_->releaseStops();
    // The start comes only after the stop has returned, as the third call.
    supervisor_->waitForCalls(3);
    EXPECT_EQ(supervisor_->calls(), (std::vector<std::string>{"start", "stop", "start"}));
    EXPECT_EQ(supervisorsMade_, 1) << "the same supervisor";
}

// Quitting overlaps a restart that is caught between its stop and its start. The restart has to
// notice this once its stop returns, or it would start a core that nobody stops.
TEST_F(AppDelegateTest, QuittingDuringARestartStartsNoNewCore) {
    auto delegate = launched();
    supervisor_->holdStops();
    delegate->restartCore();
    supervisor_->waitForCalls(2);

    // willTerminate runs on its own thread because the stops are still held and the test must go
    // on to release them.
    std::thread quit([&] { delegate->willTerminate(); });
    // The stops are released only when quitting is marked. Released earlier, the restart could
    // reach its start first and the result would depend on timing.
    while (!delegate->isQuitting()) {
        std::this_thread::yield();
    }
    supervisor_->releaseStops();
    quit.join();
    // One stop belongs to the restart and one to quitting, with no start after the first.
    EXPECT_EQ(supervisor_->calls(), (std::vector<std::string>{"start", "stop", "stop"}));
}

TEST_F(AppDelegateTest, ReopenBringsTheWindowForward) {
    auto delegate = make();
    // Reopening before the launch has to do nothing, since there is no window to present yet.
    delegate->reopen();
    EXPECT_EQ(application_.view, nullptr) << "before launch there is no window";
    delegate->didFinishLaunching();
    delegate->reopen();
    // Presented once by the launch and once by the second reopen; the first one left nothing
    // pending.
    EXPECT_EQ(view().presented, 2);
}

} // namespace
