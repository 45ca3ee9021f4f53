#pragma once

#include "app/windows/MainWindowController.hpp"
#include "app/windows/SettingsWindowController.hpp"
#include "client/CoreClient.hpp"

#include <optional>

namespace ostrel {

// The windows that show the core's pages, and the core they show, as they are now: what the self test
// drives and reads. Main thread only.
class PageWindows {
public:
    virtual ~PageWindows() = default;

    virtual MainWindowController& mainWindow() const = 0;
    // The settings window's, while it is open.
    virtual SettingsWindowController* settingsWindow() const = 0;
    virtual void closeSettingsWindow() = 0;
    // Present exactly while the core runs.
    virtual const std::optional<CoreClient>& client() const = 0;
};

} // namespace ostrel
