#pragma once

#include "app/windows/WindowPlacement.hpp"
#include "base/URL.hpp"

#include <functional>
#include <optional>
#include <string>

namespace ostrel {

// The settings window as its controller drives it: a window holding the settings page's web view. The
// GTK side implements it; tests stand in for it. Main thread only.
class SettingsWindowView {
public:
    virtual ~SettingsWindowView() = default;

    // Shows the window and brings it to the front.
    virtual void present() = 0;
    // Closes the window as the user would; the controller's windowClosed follows.
    virtual void close() = 0;
    // Moves and sizes the window where the display server lets the app place windows.
    virtual void place(const ScreenRect& frame) = 0;

    virtual void load(const URL& url) = 0;
    virtual void reloadPage() = 0;
    virtual void stopLoading() = 0;
    // Gives the page the keyboard focus.
    virtual void focusPage() = 0;
    // Runs a script in the page without waiting for its result.
    virtual void evaluate(const std::string& script) = 0;
    // Evaluates an expression in the page; done learns its value when it is a text, nothing otherwise.
    virtual void evaluateForText(const std::string& expression,
                                 std::function<void(std::optional<std::string>)> done) = 0;
    virtual bool isVisible() const = 0;
    // The title the window shows.
    virtual std::string title() const = 0;

    // Lets the user choose a folder, attached to this window; done learns the folder's path, or nothing.
    virtual void pickFolder(const std::string& prompt,
                            std::function<void(std::optional<std::string> path)> done) = 0;
};

} // namespace ostrel
