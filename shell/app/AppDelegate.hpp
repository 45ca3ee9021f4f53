#pragma once

#include "app/attention/AttentionNotifier.hpp"
#include "app/attention/Badge.hpp"
#include "app/commands/Application.hpp"
#include "app/commands/MainMenu.hpp"
#include "app/commands/PageCommands.hpp"
#include "app/core/CoreHealth.hpp"
#include "app/core/CoreLifecycle.hpp"
#include "app/distribution/DirectServices.hpp"
#include "app/keys/KeyStorage.hpp"
#include "app/keys/SecretStore.hpp"
#include "app/runtime/BlockingCalls.hpp"
#include "app/runtime/Desktop.hpp"
#include "app/runtime/MainThread.hpp"
#include "app/runtime/SettingsWriter.hpp"
#include "app/selftest/SelfTest.hpp"
#include "app/windows/MainWindowController.hpp"
#include "app/windows/WebSession.hpp"
#include "base/Environment.hpp"
#include "client/CoreClient.hpp"
#include "launch/CoreLocator.hpp"
#include "launch/CoreMessage.hpp"
#include "page/PageMessage.hpp"
#include "supervision/CoreState.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

// The hub of the app: one instance per session, an orderly quit on termination signals, the main
// window, and the core's states (the window loads its web UI while it runs and shows the status overlay
// while it does not) and messages; the core's lifecycle, CoreLifecycle, starts it, restarts it on
// request and stops it first at quit. Lives on the main thread; every report from another thread is
// moved there, in order.
class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
    using SupervisorMaker = CoreLifecycle::SupervisorMaker;
    // Makes the notifier, given what a click on a notification does with its conversation.
    using NotifierMaker = std::function<std::shared_ptr<AttentionNotifier>(
        std::function<void(const std::string& conversationID)> openConversation)>;

    struct Services {
        Application& application;
        std::shared_ptr<MainThread> mainThread;
        std::shared_ptr<BlockingCalls> blockingCalls;
        Badge& badge;
        Desktop& desktop;
        SettingsWriter& settings;
        DirectServices& direct;
        SupervisorMaker superviseCore = ostrel::superviseCore;
        // None: the app runs without notifications.
        NotifierMaker makeNotifier = {};
        // What the self test drives the main window with; made only when OSTREL_CODE_SELFTEST is "1".
        std::function<std::unique_ptr<SelfTestDriver>()> makeSelfTestDriver = {};
        FileQueries files = FileQueries::system();
        // Required: the desktop's secret store, which keeps the providers' keys, and where its calls
        // run: one after another, since a key saved and then removed must end up removed.
        std::shared_ptr<SecretStore> secretStore = {};
        std::shared_ptr<BlockingCalls> keyringCalls = {};
    };

    // env is the process environment captured at start; resources the folder that holds the core
    // and its web UI (<prefix>/lib/ostrel-code), if the app found one.
    static std::shared_ptr<AppDelegate> make(Environment env, std::optional<std::filesystem::path> resources,
                                             Services services);
    ~AppDelegate();

    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Before the event loop runs. False when another instance runs: it has been asked to come
    // forward, and this process is to end with status 0 before it makes a window or a core. Otherwise
    // the core is started.
    bool willFinishLaunching();
    // The event loop runs: the menu bar is installed and the main window shows "Starting Code…" (or
    // the state the core has reached by then).
    void didFinishLaunching();
    // The app was started again while it runs: its window comes to the front.
    void reopen();
    void appActiveChanged(bool active);
    // The event loop has ended: the core is stopped (if it still runs) and the settings written.
    void willTerminate();

    // Finds and starts the core; a core that cannot be found ends in the failure overlay.
    void startCore();
    // Stops and starts the core off the main thread, or finds it anew if that had failed.
    void restartCore();

    // The supervisor's reports, on the main thread.
    void coreStateChanged(const CoreState& state);
    void coreMessage(const CoreMessage& message);
    // A vetted message of one of the app's pages.
    void pageMessage(const PageMessage& message, WebSession::Page from);
    // Keeps a provider's key in the keychain (the empty value removes it); origin names who asked, for
    // the log. A failure is shown on the pages with the keychain's message.
    void storeKey(const std::string& provider, const std::string& value, const std::string& origin);

    // Present from didFinishLaunching on.
    MainWindowController* windowController() const { return windowController_.get(); }
    PageCommands* pageCommands() const { return pageCommands_.get(); }
    // The last state the supervisor reported; it holds the failure's log once the core failed.
    const CoreState& coreState() const { return coreState_; }
    // Present exactly while the last state is running.
    const std::optional<CoreClient>& client() const { return client_; }
    // From the moment the app begins to quit; a restart on request starts no core after it.
    bool isQuitting() { return core_->isQuitting(); }

private:
    AppDelegate(Environment env, Services services);

    // The keychain under the service OSTREL_CODE_KEYCHAIN_SERVICE names, or the default one; made on
    // first use.
    KeyStorage& keys();
    void terminationSignal(int number);
    // Stops the core in order and waits for it; no restart on request starts one after this.
    void stopCoreForQuit();
    // The failure overlay with the locator's message, at once or once the app has launched.
    void coreNotFound(const std::string& message);
    void detachClient();
    void showLocatorFailure(const std::string& message);
    // Runs work with the delegate on the main thread, if it still exists then.
    void onMainThread(std::function<void(AppDelegate&)> work);

    const Environment env_;
    Services services_;
    std::shared_ptr<CoreLifecycle> core_;
    std::shared_ptr<CoreHealth> health_;
    std::optional<CoreClient> client_;
    CoreState coreState_;
    std::unique_ptr<MainWindowController> windowController_;
    // What happened to the core before the app had finished launching, shown once it has.
    bool launched_ = false;
    std::optional<std::string> locatorFailure_;
    std::vector<CoreState> earlyStates_;
    std::shared_ptr<PageCommands> pageCommands_;
    std::shared_ptr<AttentionNotifier> notifier_;
    std::optional<KeyStorage> keys_;
    std::shared_ptr<SelfTest> selfTest_;
};

} // namespace ostrel
