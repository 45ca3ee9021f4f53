#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

// Xlib's own header defines macros (None, Bool, Status) that break other headers; it stays in the source.
struct _XDisplay;

namespace ostrel::testing {

using WindowID = unsigned long; // an X window

// The X server of the test as a user's eyes and hands see it: the windows a process shows, their
// titles, sizes and pixels, and the close button of a window manager.
class XWindows {
public:
    XWindows();
    ~XWindows();
    XWindows(const XWindows&) = delete;
    XWindows& operator=(const XWindows&) = delete;

    // The top-level windows whose _NET_WM_PID is pid (any, without one), shown or not.
    std::vector<WindowID> windowsOf(std::optional<pid_t> pid);
    std::optional<WindowID> windowTitled(pid_t pid, const std::string& title);
    // WM_NAME and _NET_WM_NAME, one after the other.
    std::string titles(WindowID window);
    bool isViewable(WindowID window);
    std::pair<int, int> size(WindowID window);
    // The window's top left corner on the screen.
    std::pair<int, int> position(WindowID window);
    // Whether a window manager keeps the window minimized (WM_STATE iconic).
    bool isMinimized(WindowID window);
    // A shown window of the process whose _NET_WM_WINDOW_TYPE is the atom named (a popup menu's
    // "_NET_WM_WINDOW_TYPE_MENU").
    std::optional<WindowID> shownWindowOfType(pid_t pid, const char* type);
    // Whether the window carries an icon (_NET_WM_ICON), as taskbars and window switchers show it.
    bool hasIcon(WindowID window);
    // How many different pixel values the window shows: 1 for a blank window.
    std::size_t colours(WindowID window);
    // A digest of what the window shows, to tell whether it still changes.
    std::size_t picture(WindowID window);
    // Waits until the window shows more than a blank surface and has stopped changing for a second: the
    // page has painted, or the overlay shows something other than its spinner.
    bool waitForStillPicture(WindowID window, std::chrono::seconds timeout);
    // What a window manager's close button sends: WM_DELETE_WINDOW.
    void close(WindowID window);
    // What a window manager does when the user drags the window's corner.
    void resize(WindowID window, int width, int height);
    // Gives the window the keyboard and presses and releases a key (an X keysym name such as "Return")
    // through XTest, the path of a real keyboard.
    void pressKey(WindowID window, const char* key);
    // Presses the keys in order and releases them in reverse ("Control_L", "r"), through XTest, to the
    // window that has the keyboard now (an open menu keeps it).
    void pressKeys(std::initializer_list<const char*> keys);
    // Moves the pointer to a point of the window and clicks a button there (1 left, 3 right), through
    // XTest, as a mouse does.
    void click(WindowID window, int x, int y, unsigned int button);
    // The windows of the process that are on screen; without one, those of every process.
    std::size_t viewableWindows(std::optional<pid_t> pid = std::nullopt);
    // Gives the keyboard to the window, or takes it from every window, as switching to another
    // application does.
    void focus(std::optional<WindowID> window);
    // Shows a window of another application (this test's) and gives it the keyboard, as a person does
    // who turns to another application; it goes with this object.
    void turnToAnotherApplication();
    // The pointer moves to the point of the screen, rests there a moment and clicks the left button, as a
    // hand on a mouse does (through XTest).
    void click(int x, int y);

private:
    std::string property(WindowID window, const char* name, unsigned long type);

    _XDisplay* display_;
};

// Saves the whole screen as an image (ImageMagick's import), for a person to look at.
void saveScreenshot(const std::filesystem::path& file);

} // namespace ostrel::testing
