#pragma once

#include "app/commands/MainMenu.hpp"
#include "app/windows/MainWindowController.hpp"
#include "app/windows/SettingsWindowController.hpp"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    // Whether one of the app's windows is shown and has the desktop's focus. The delegate's
    // appActiveChanged learns each change, once the focus has settled.
    virtual bool isInFront() const = 0;
    virtual std::unique_ptr<MainWindowView> makeMainWindowView(MainWindowController& controller) = 0;
    // Over the main window, which exists by then.
    virtual std::unique_ptr<SettingsWindowView>
    makeSettingsWindowView(SettingsWindowController& controller) = 0;

    // Installs the menu bar of the menus; the parts of the app bind its app commands through the actions
    // returned, which live as long as the app.
    virtual MenuActions& installMenuBar(const std::vector<MainMenu::Menu>& menus) = 0;

    // A folder picker that belongs to no window; done learns the folder's path, or nothing.
    virtual void pickFolder(const std::string& prompt,
                            std::function<void(std::optional<std::string> path)> done) = 0;
    // Brings the app to the front with its About window: the app's name and its version text.
    virtual void showAbout(const std::string& name, const std::string& version) = 0;
};

} // namespace ostrel
