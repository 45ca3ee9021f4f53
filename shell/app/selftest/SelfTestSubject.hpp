#pragma once

#include "app/windows/MainWindowController.hpp"
#include "app/windows/SettingsWindowController.hpp"
#include "client/CoreClient.hpp"

#include <optional>

namespace ostrel {

// What the self test drives and reads, as the app holds it.
class SelfTestSubject {
public:
    virtual ~SelfTestSubject() = default;

    // The main window's, once it exists.
    virtual MainWindowController* windowController() const = 0;
    // The settings window's, while it is open.
    virtual SettingsWindowController* settingsWindowController() const = 0;
    virtual void closeSettingsWindow() = 0;
    // Present exactly while the core runs.
    virtual const std::optional<CoreClient>& client() const = 0;
};

} // namespace ostrel
