#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// What the self test does to the real main window, its web view and the display: scripts in the page,
// key presses and clicks through the display's own event path, and the toolkit's view of focus and of
// the widget under a point. The GTK side implements it; tests stand in for it. Main thread only; every
// answer arrives later on the main thread.
class SelfTestDriver {
public:
    using Seconds = std::chrono::duration<double>;

    // A point in the main window's coordinates.
    struct WindowPoint {
        double x = 0;
        double y = 0;
    };
    // A widget that the main window's content holds directly.
    struct ContentChild {
        std::string typeName;
        bool hidden = false;
    };
    // The deepest widget at a point of the main window.
    struct HitTest {
        // Its type's name; nothing when no widget lies there.
        std::optional<std::string> typeName;
        bool inPage = false; // the web view or a widget inside it
        std::vector<ContentChild> contentChildren;
    };

    virtual ~SelfTestDriver() = default;

    // Why synthesised keys and clicks cannot reach the window on this display (no XTest, or not X11);
    // nothing when they can.
    virtual std::optional<std::string> inputUnavailable() const = 0;
    // Runs work on the main thread after the delay, without blocking it meanwhile.
    virtual void after(Seconds delay, std::function<void()> work) = 0;

    // Runs the script as the body of an asynchronous function in the main page's own world; done learns
    // the value it returns, or nothing when it throws, returns nothing or cannot run.
    virtual void runScript(const std::string& body,
                           std::function<void(std::optional<nlohmann::json>)> done) = 0;

    // Whether any window of the app has the desktop's focus, and whether the main window has it.
    virtual bool appActive() const = 0;
    virtual bool mainWindowActive() const = 0;
    // Whether the main window's focus widget is the web view or lies inside it.
    virtual bool pageHasFocus() const = 0;
    // Brings the main window to the front with the keyboard focus, and gives the focus to the web view.
    virtual void bringToFront() = 0;
    // Presses and releases a key (an X keysym name: "k", "period", "Return") with the primary modifier,
    // Ctrl, held.
    virtual void pressPrimaryKey(std::string_view keysym) = 0;
    // Clicks the main window's menu with the title on its menu bar, or the item with the title in the menu
    // that is open, as a hand on the mouse does: the pointer moves there, rests a moment, and the left
    // button clicks (through XTest). False when no such menu or item shows.
    virtual bool clickMenu(const std::string& title) = 0;
    // Select All sent to the main web view directly.
    virtual void selectAllInPage() = 0;

    // Where a point of the page (CSS pixels) lies in the main window.
    virtual WindowPoint windowPoint(double pageX, double pageY) const = 0;
    // The left button at a point of the main window, pressed (moving the pointer there first) or released.
    virtual void mouseDown(WindowPoint point) = 0;
    virtual void mouseUp(WindowPoint point) = 0;
    virtual HitTest hitTest(WindowPoint point) const = 0;
};

} // namespace ostrel
