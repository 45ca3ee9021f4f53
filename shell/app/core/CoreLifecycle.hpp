#pragma once

#include "app/core/SupervisorControl.hpp"
#include "app/runtime/BlockingCalls.hpp"
#include "app/runtime/Desktop.hpp"
#include "app/runtime/MainThread.hpp"
#include "app/runtime/MenuActions.hpp"
#include "base/Environment.hpp"
#include "launch/CoreLocator.hpp"
#include "launch/CoreMessage.hpp"
#include "supervision/CoreState.hpp"
#include "supervision/SerialExecutor.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel {

// The core's lifecycle: found, started under a supervisor, restarted on request and stopped first at
// quit. The supervisor's states and messages reach the handlers on the main thread, in order, until the
// app begins to quit. Main thread, but for the stops and starts on request, which run on a thread of
// their own.
class CoreLifecycle : public std::enable_shared_from_this<CoreLifecycle> {
public:
    using SupervisorMaker = std::function<std::shared_ptr<SupervisorControl>(SupervisorConfig)>;

    struct Handlers {
        std::function<void(const CoreState&)> stateChanged;
        std::function<void(const CoreMessage&)> message;
        // The core was not found; the locator's message, which is in the log already.
        std::function<void(const std::string& message)> notFound;
    };

    struct Services {
        std::shared_ptr<MainThread> mainThread;
        std::shared_ptr<BlockingCalls> blockingCalls;
        SupervisorMaker superviseCore;
        FileQueries files;
        // At each start, on the main thread: what the core's launches read the providers' keys with.
        std::function<std::function<ProviderKeys()>()> keys;
    };

    // env is the process environment captured at start; resources the folder that holds the core and
    // its web UI, if the app found one.
    static std::shared_ptr<CoreLifecycle> make(Environment env,
                                               std::optional<std::filesystem::path> resources,
                                               Services services, Handlers handlers);

    CoreLifecycle(const CoreLifecycle&) = delete;
    CoreLifecycle& operator=(const CoreLifecycle&) = delete;

    // Finds and starts the core; a core that cannot be found goes to notFound.
    void start();
    // Stops and starts the core off the main thread, or finds it anew if that had failed.
    void restart();
    // Starts the supervisor again after it gave up; nothing when the core was never found.
    void startAgain();
    // Stops the core in order and waits for it, behind any restart under way; no restart on request
    // starts one after this.
    void stopForQuit();
    // From the moment the app begins to quit.
    bool isQuitting();
    // The core's last log lines, joined by line feeds, to done on the main thread; the empty text,
    // at once, when no core was found.
    void recentLog(std::function<void(std::string text)> done);
    // Binds the menu's Restart Core, and Copy Core Log, which puts the recent log on the desktop's
    // clipboard.
    void bindMenu(MenuActions& menu, Desktop& desktop);

private:
    CoreLifecycle(Environment env, std::optional<std::filesystem::path> resources, Services services,
                  Handlers handlers);

    const Environment env_;
    const std::optional<std::filesystem::path> resources_;
    Services services_;
    Handlers handlers_;
    std::shared_ptr<SupervisorControl> supervisor_;

    // Shared between the main thread and restarts on request.
    std::mutex quitMutex_;
    bool quitting_ = false;
    // Stops and starts on request run here, one after another; the stop at quit waits for them. Last,
    // so that it ends before the members its work uses.
    SerialExecutor executor_;
};

} // namespace ostrel
