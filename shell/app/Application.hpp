#pragma once

#include "MainWindowController.hpp"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

// The application as the platform runs it: one instance per user session, termination signals, the
// event loop's end, and the main window's view. The GTK side implements it; tests stand in for it.
class Application {
public:
    // The instance that already runs under the app's identifier.
    struct OtherInstance {
        std::optional<pid_t> pid; // as the session bus reports it, if it does
    };
    using SignalHandler = std::function<void(int signalNumber)>;

    virtual ~Application() = default;

    // The instance that was there first, when this process is a second start.
    virtual std::optional<OtherInstance> otherInstance() = 0;
    // Asks the other instance to bring its window to the front.
    virtual void activateOtherInstance() = 0;
    // From now on SIGTERM, SIGINT and SIGHUP no longer end the process: handler runs on the main
    // thread for each instead.
    virtual void watchTerminationSignals(SignalHandler handler) = 0;
    // Ends the event loop; the delegate's willTerminate follows.
    virtual void terminate() = 0;
    virtual std::unique_ptr<MainWindowView> makeMainWindowView(MainWindowController& controller) = 0;
};

} // namespace ostrel
