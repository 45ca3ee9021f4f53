/*
 * Connects the core's lifecycle with the main window, the page commands, the notifier, the key
 * storage and the badge. Launching has two steps: willFinishLaunching starts the core, and
 * didFinishLaunching builds the window and what depends on it. Core states and a locator failure
 * that arrive between the two are kept and shown at the end of the second. After that,
 * coreStateChanged hands the client of a running core to the parts that use it, and detachClient
 * takes it back. Reports from the core reach the delegate through weak pointers, so one that comes
 * after its end does nothing.
 */
#include "app/AppDelegate.hpp"

#include "app/runtime/AppInfo.hpp"
#include "app/runtime/ShellLog.hpp"
#include "app/windows/StatusModel.hpp"
#include "base/Localized.hpp"

#include <utility>

namespace ostrel {

// The lifecycle is made after the delegate rather than in its constructor, because its callbacks
// need a weak pointer and that exists only once a shared_ptr owns the object.
std::shared_ptr<AppDelegate>
AppDelegate::make(Environment env, std::optional<std::filesystem::path> resources, Services services) {
    std::shared_ptr<AppDelegate> delegate(new AppDelegate(env, std::move(services)));
    const std::weak_ptr<AppDelegate> weak = delegate;
    // The services argument has been moved into the delegate by now, so its members must be read
    // from there.
    auto& kept = delegate->services_;
    delegate->core_ =
        CoreLifecycle::make(std::move(env), std::move(resources),
                            {kept.mainThread, kept.blockingCalls, kept.superviseCore, kept.files,
                             // The delegate owns the lifecycle and alone asks it to start.
                             [self = delegate.get()] { return self->keys().secrets(); }},
                            {[weak](const CoreState& state) {
                                 if (const auto self = weak.lock()) {
                                     self->coreStateChanged(state);
                                 }
                             },
                             [weak](const CoreMessage& message) {
                                 if (const auto self = weak.lock()) {
                                     self->coreMessage(message);
                                 }
                             },
                             [weak](const std::string& message) {
                                 if (const auto self = weak.lock()) {
                                     self->coreNotFound(message);
                                 }
                             }});
    return delegate;
}

// health_ is built from the member services_, not the parameter, which is already moved from; this
// relies on services_ being declared before health_ in the class.
AppDelegate::AppDelegate(Environment env, Services services)
    : env_(std::move(env)), services_(std::move(services)),
      health_(CoreHealth::make(services_.mainThread, services_.blockingCalls)) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::onMainThread(std::function<void(AppDelegate&)> work) {
    services_.mainThread->post([weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock()) {
            work(*self);
        }
    });
}

bool AppDelegate::willFinishLaunching() {
    // Checked before anything else, so that a second start returns without having installed signal
    // handlers or started a core.
    if (const auto other = services_.application.otherInstance()) {
        const std::string pid = other->pid ? std::to_string(*other->pid) : "unknown";
        ShellLog::info("another Ostrel Code is running (pid " + pid + "); bringing it forward");
        services_.application.activateOtherInstance();
        return false;
    }
    // Installed before the core starts, so that a signal arriving once there is a core leads to
    // terminationSignal, which stops it in order, instead of ending the process at once.
    services_.application.watchTerminationSignals([weak = weak_from_this()](int number) {
        if (const auto self = weak.lock()) {
            self->terminationSignal(number);
        }
    });
    // The core starts while the toolkit, the window and the web engine get ready, rather than after.
    startCore();
    return true;
}

// The order matters: the page commands are made from the window controller, the direct services'
// callback uses the page commands, and the kept core reports need all of them.
void AppDelegate::didFinishLaunching() {
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    MenuActions& menu = services_.application.installMenuBar(MainMenu::bar());
    menu.bind(MenuCommand::showAbout, [&application = services_.application] {
        application.showAbout("Code", AppInfo::version() + " (" + std::to_string(AppInfo::build()) + ")");
    });
    // Quitting from the menu only ends the event loop; the core is stopped in willTerminate, which
    // follows.
    menu.bind(MenuCommand::quit, [&application = services_.application] { application.terminate(); });
    core_->bindMenu(menu, services_.desktop);
    windowController_ = std::make_unique<MainWindowController>(
        [this](MainWindowController& controller) {
            return services_.application.makeMainWindowView(controller);
        },
        services_.desktop, services_.settings,
        [weak] {
            if (const auto self = weak.lock()) {
                self->core_->startAgain();
            }
        },
        [weak](const PageMessage& message) {
            if (const auto self = weak.lock()) {
                self->pageMessage(message, WebSession::Page::main);
            }
        });
    windowController_->bindMenu(menu);
    pageCommands_ = PageCommands::make({services_.application, *windowController_, services_.desktop,
                                        services_.direct, services_.mainThread, services_.blockingCalls});
    pageCommands_->bindMenu(menu);
    services_.direct.bindMenu(menu);
    // Set once pageCommands_ exists, since the callback uses it unchecked, and before start, so
    // that a change reported from there on has a listener.
    services_.direct.setOnChange([weak] {
        if (const auto self = weak.lock()) {
            self->pageCommands_->sendDirectState();
        }
    });
    services_.direct.start();
    if (services_.makeNotifier) {
        notifier_ = services_.makeNotifier([weak](const std::string& conversationID) {
            if (const auto self = weak.lock()) {
                self->windowController_->showMainWindow();
                self->windowController_->openConversation(conversationID);
            }
        });
        // From here on only changes are reported.
        notifier_->setAppActive(services_.application.isInFront());
    }
    if (env_.contains("OSTREL_CODE_SELFTEST") && env_.at("OSTREL_CODE_SELFTEST") == "1" &&
        services_.makeSelfTestDriver) {
        selfTest_ = SelfTest::make(pageCommands_, {services_.makeSelfTestDriver(), services_.application,
                                                   services_.mainThread, services_.blockingCalls});
    }
    // Must be set before the kept states are replayed: while it is false, coreStateChanged would
    // only put each of them back into earlyStates_.
    launched_ = true;
    if (locatorFailure_) {
        showLocatorFailure(*std::exchange(locatorFailure_, std::nullopt));
    }
    // What the core reported before all of the above existed, in its order.
    for (const auto& state : std::exchange(earlyStates_, {})) {
        coreStateChanged(state);
    }
    // Last, so that a core that is already running has its page on the way while the window shows.
    windowController_->showMainWindow();
}

// Does nothing before the window exists; didFinishLaunching shows it anyway.
void AppDelegate::reopen() {
    if (windowController_) {
        windowController_->showMainWindow();
    }
}

// A change that comes before the notifier is made is dropped, which loses nothing, as
// didFinishLaunching gives a new notifier the current value.
void AppDelegate::appActiveChanged(bool active) {
    if (notifier_) {
        notifier_->setAppActive(active);
    }
}

// After a termination signal this stops the core a second time, since terminationSignal has
// already done so before ending the event loop.
void AppDelegate::willTerminate() {
    stopCoreForQuit();
    services_.settings.flush();
}

void AppDelegate::startCore() {
    core_->start();
}

// Before launch there is no window to show the message in, so it is kept; a later message replaces
// an earlier one.
void AppDelegate::coreNotFound(const std::string& message) {
    if (launched_) {
        showLocatorFailure(message);
    } else {
        locatorFailure_ = message;
    }
}

void AppDelegate::restartCore() {
    core_->restart();
}

void AppDelegate::terminationSignal(int number) {
    ShellLog::info("received signal " + std::to_string(number) + ", quitting");
    stopCoreForQuit();
    services_.application.terminate();
}

// The badge's count comes from the core's messages, so it is cleared along with the core.
void AppDelegate::stopCoreForQuit() {
    core_->stopForQuit();
    services_.badge.clear();
}

// The log stays empty, as no core ran to write one. coreState_ is not touched, so coreState() does
// not tell of this failure.
void AppDelegate::showLocatorFailure(const std::string& message) {
    windowController_->status().setPhase(StatusModel::Failed{message, {}});
    windowController_->setStatusVisible(true);
}

// Until launch a state is only queued: coreState() and client() keep their old values until the
// replay.
void AppDelegate::coreStateChanged(const CoreState& state) {
    if (!launched_) {
        earlyStates_.push_back(state);
        return;
    }
    ShellLog::info("core state: " + state.description());
    coreState_ = state;
    auto& window = *windowController_;
    if (std::holds_alternative<CoreState::Starting>(state.value)) {
        detachClient();
        window.showStarting(window.hasLoaded(), std::nullopt);
    } else if (const auto* running = std::get_if<CoreState::Running>(&state.value)) {
        // Built anew for each Running state from its port and token, then passed to every part
        // that talks to the core, so that none keeps the client of an earlier run.
        client_.emplace(running->port, running->token);
        if (notifier_) {
            notifier_->setClient(client_);
            // A core on the shell protocol reports its events; one on the legacy boot must be polled.
            notifier_->setPollingEnabled(running->boot == BootProtocol::legacy);
        }
        // Given before the window loads, so that a message from the new page already finds the
        // client.
        pageCommands_->setClient(client_);
        window.load(*client_);
        health_->check(*client_);
    } else if (const auto* waiting = std::get_if<CoreState::WaitingToRestart>(&state.value)) {
        detachClient();
        window.status().setPhase(StatusModel::Starting{StatusModel::startingTitle(true),
                                                       StatusModel::restartDetail(waiting->seconds)});
        window.setStatusVisible(true);
    } else if (const auto* failed = std::get_if<CoreState::Failed>(&state.value)) {
        // Without a core the self test has nothing to drive, so it is ended here with a failed
        // entry.
        if (selfTest_) {
            selfTest_->log(false, "the core failed to start");
            selfTest_->finish();
        }
        detachClient();
        window.status().setPhase(StatusModel::Failed{failed->message, failed->log});
        window.setStatusVisible(true);
    } else {
        // The remaining states drop the client but leave the overlay and the page as they are.
        detachClient();
    }
}

// Takes back what the Running branch handed out, so that nothing goes on using the port and token
// of a core that is gone. A part that is newly given the client there must be reset here too.
void AppDelegate::detachClient() {
    pageCommands_->setClient(std::nullopt);
    client_.reset();
    health_->forget();
    if (notifier_) {
        notifier_->setClient(std::nullopt);
    }
    services_.badge.clear();
}

// Messages are not queued before launch as states are: a Notify without a notifier is dropped,
// while the badge, the keys and the language go to services present from the start.
void AppDelegate::coreMessage(const CoreMessage& message) {
    if (const auto* notify = std::get_if<CoreMessage::Notify>(&message.value)) {
        if (notifier_) {
            notifier_->coreNotify(*notify);
        }
    } else if (const auto* attention = std::get_if<CoreMessage::Attention>(&message.value)) {
        // A count of 3 is shown as 3; a count of 0 removes the badge.
        if (attention->count >= 1) {
            services_.badge.show(attention->count);
        } else {
            services_.badge.clear();
        }
    } else if (const auto* store = std::get_if<CoreMessage::StoreSecret>(&message.value)) {
        storeKey(store->provider, store->value, "the web UI");
    } else if (const auto* remove = std::get_if<CoreMessage::DeleteSecret>(&message.value)) {
        storeKey(remove->provider, "", "the web UI");
    } else if (const auto* language = std::get_if<CoreMessage::Language>(&message.value)) {
        services_.direct.setLanguage(language->code);
    }
    // The supervisor never passes on ready or unknown messages.
}

void AppDelegate::pageMessage(const PageMessage& message, WebSession::Page from) {
    pageCommands_->pageMessage(message, from);
}

void AppDelegate::storeKey(const std::string& provider, const std::string& value, const std::string& origin) {
    keys().storeKey(provider, value, origin);
}

// Made on first use, which can come before launch when the lifecycle asks for the secrets; that is
// why the failure callback checks pageCommands_. In the constructor weak_from_this would still be
// empty.
KeyStorage& AppDelegate::keys() {
    if (!keys_) {
        keys_.emplace(KeychainStore(services_.secretStore, KeyStorage::serviceName(env_)),
                      services_.keyringCalls, services_.mainThread,
                      [weak = weak_from_this()](const std::string& message) {
                          // The page that asked has no other way to learn that the key is not kept.
                          if (const auto self = weak.lock(); self && self->pageCommands_) {
                              // The callback receives only the message, not which page asked, so
                              // both pages are told.
                              const ShellToPage error{ShellToPage::ShellError{message}};
                              self->pageCommands_->send(error, WebSession::Page::main);
                              self->pageCommands_->send(error, WebSession::Page::settings);
                          }
                      });
    }
    return *keys_;
}

} // namespace ostrel
