#pragma once

#include "app/windows/WindowPlacement.hpp"
#include "base/URL.hpp"

#include <functional>
#include <optional>
#include <string>

namespace ostrel {

// The main window as its controller drives it: a window holding the web view, with the status overlay
// over it. The GTK side implements it; tests stand in for it. Main thread only.
class MainWindowView {
public:
    virtual ~MainWindowView() = default;

    // Shows the window and brings it to the front.
    virtual void present() = 0;
    virtual bool isVisible() const = 0;
    // Whether the window has the desktop's focus.
    virtual bool isActive() const = 0;
    virtual bool isFullScreen() const = 0;
    // Enters full screen on the next turn of the main loop, once the window is shown.
    virtual void enterFullScreenSoon() = 0;
    virtual void setFullScreen(bool fullScreen) = 0;
    // Where the visible window is, when the display server tells (X11); nothing otherwise.
    virtual std::optional<ScreenRect> frame() const = 0;
    // The part of the window's screen (else the primary screen) that windows may use, when the display
    // server tells; nothing otherwise.
    virtual std::optional<ScreenRect> workArea() const = 0;
    // Puts the window at the frame's place once it shows (at once when it shows already), where the
    // display server lets an app place its windows (X11); elsewhere nothing moves.
    virtual void place(const ScreenRect& frame) = 0;
    // Shows the status overlay in place of the web view, or the web view in place of the overlay.
    virtual void setStatusVisible(bool visible) = 0;
    // Gives the page the keyboard focus.
    virtual void focusPage() = 0;

    virtual void load(const URL& url) = 0;
    // Reloads the page in place.
    virtual void reloadPage() = 0;
    // The address of the page the view holds, if any.
    virtual std::optional<URL> pageURL() const = 0;
    // Runs a script in the page; done (if given) learns on the main thread whether it yielded true.
    virtual void evaluate(const std::string& script, std::function<void(bool yieldedTrue)> done) = 0;
    virtual double zoom() const = 0;
    virtual void setZoom(double zoom) = 0;

    // Lets the user choose a folder, attached to the window while it is visible; done learns the
    // folder's path, or nothing.
    virtual void pickFolder(const std::string& prompt,
                            std::function<void(std::optional<std::string> path)> done) = 0;
    // An alert with a title and a text, attached to the window while it is visible. Returns at once.
    virtual void showAlert(const std::string& title, const std::string& text) = 0;
};

} // namespace ostrel
