/*
 * Questions and actions share one X connection: what a window shows is read back with Xlib
 * requests, and keys and clicks go in as XTest events. Searches by process start in windowsOf,
 * which walks the window tree and relies on property for raw bytes that callers read as longs or
 * text. X errors are swallowed, so a window that has gone appears as an empty string, false or
 * zeros rather than an exception. The methods that act end by flushing or syncing Xlib's request
 * buffer, but neither waits for the other program to react, so its reaction has to be polled for.
 */
#include "gtk/XWindows.hpp"

#include "launch/ProcessSpawner.hpp"
#include "support/ProcessTestSupport.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <thread>

namespace ostrel::testing {

// A null name makes Xlib take the server from DISPLAY. The error handler set below holds for the
// whole process, not just for this connection.
XWindows::XWindows() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) {
        throw std::runtime_error("no X display");
    }
    // A window may go away between two questions; Xlib's default handler would end the test.
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
}

// When the connection closes, the server destroys the windows made over it, which is how the one
// from turnToAnotherApplication goes.
XWindows::~XWindows() {
    XCloseDisplay(display_);
}

// The value's raw bytes; empty when the property is missing, has another type than asked for, or
// the window has gone. The length limit counts 32-bit units, so at most 262144 bytes of the stored
// property are read.
std::string XWindows::property(WindowID window, const char* name, unsigned long type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::string value;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 1 << 16, False, type,
                           &actualType, &format, &count, &remaining, &data) == Success &&
        data != nullptr) {
        // Xlib hands 32-bit items over as longs.
        const std::size_t itemSize = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        // Where a long has 8 bytes, three 32-bit items become 24 bytes here, so callers must step
        // by sizeof(long), not by 4.
        value.assign(reinterpret_cast<const char*>(data), count * itemSize);
        XFree(data);
    }
    return value;
}

// Walks the tree from the root with a stack of windows still to look into. The order of the result
// follows that walk and is no stacking order to rely on.
std::vector<WindowID> XWindows::windowsOf(std::optional<pid_t> pid) {
    std::vector<WindowID> found;
    // A window manager puts each window it manages into a frame of its own.
    std::vector<WindowID> parents{DefaultRootWindow(display_)};
    while (!parents.empty()) {
        const WindowID above = parents.back();
        parents.pop_back();
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        // The window closed after it was put on the stack; the rest of the tree still counts.
        if (!XQueryTree(display_, above, &root, &parent, &children, &count)) {
            continue;
        }
        for (unsigned int index = 0; index < count; ++index) {
            const std::string pidProperty = property(children[index], "_NET_WM_PID", XA_CARDINAL);
            if (pidProperty.size() >= sizeof(long) &&
                (!pid || *reinterpret_cast<const long*>(pidProperty.data()) == static_cast<long>(*pid))) {
                // A match is not searched further, so windows nested in it are not listed on their
                // own.
                found.push_back(children[index]);
            } else {
                // Frames usually carry no matching pid, so what does not match is looked into for
                // the client window inside.
                parents.push_back(children[index]);
            }
        }
        XFree(children);
    }
    return found;
}

// The title must match byte for byte, and the first match wins. The window need not be on screen:
// a minimized one is found too.
std::optional<WindowID> XWindows::windowTitled(pid_t pid, const std::string& title) {
    for (const WindowID window : windowsOf(pid)) {
        // GDK's client leader carries the title too, but no window type: it is never shown. A menu, which
        // bypasses the window manager, may carry the title as well.
        XWindowAttributes attributes{};
        const bool isShownKind = !property(window, "_NET_WM_WINDOW_TYPE", XA_ATOM).empty() &&
                                 XGetWindowAttributes(display_, window, &attributes) &&
                                 !attributes.override_redirect;
        // The UTF-8 title: WM_NAME cannot hold most translated ones.
        if (isShownKind &&
            property(window, "_NET_WM_NAME", XInternAtom(display_, "UTF8_STRING", False)) == title) {
            return window;
        }
    }
    return std::nullopt;
}

// WM_NAME may be stored in more than one text encoding, hence any type is accepted. The newline is
// there even when both titles are missing, so the result is never empty.
std::string XWindows::titles(WindowID window) {
    return property(window, "WM_NAME", AnyPropertyType) + "\n" +
           property(window, "_NET_WM_NAME", XInternAtom(display_, "UTF8_STRING", False));
}

// Viewable means that the window and all its ancestors are mapped; a window mapped inside an
// unmapped frame does not count. Being covered by other windows makes no difference.
bool XWindows::isViewable(WindowID window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

// Translating the window's own origin to the root works inside a frame too, where the window's x
// and y attributes would be relative to that frame.
std::pair<int, int> XWindows::position(WindowID window) {
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y};
}

// The property's type is the WM_STATE atom itself, and its first item is the state. Without the
// property, as when no window manager runs, the answer is false.
bool XWindows::isMinimized(WindowID window) {
    const Atom wmState = XInternAtom(display_, "WM_STATE", False);
    const std::string state = property(window, "WM_STATE", wmState);
    return state.size() >= sizeof(long) && *reinterpret_cast<const long*>(state.data()) == IconicState;
}

std::optional<WindowID> XWindows::shownWindowOfType(pid_t pid, const char* type) {
    const Atom wanted = XInternAtom(display_, type, False);
    for (const WindowID window : windowsOf(pid)) {
        const std::string types = property(window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
        // A window may list several types in order of preference; any of them may match. Two types
        // take 16 bytes with 8-byte longs, read at offsets 0 and 8.
        for (std::size_t offset = 0; offset + sizeof(long) <= types.size(); offset += sizeof(long)) {
            if (static_cast<Atom>(*reinterpret_cast<const long*>(types.data() + offset)) == wanted &&
                isViewable(window)) {
                return window;
            }
        }
    }
    return std::nullopt;
}

bool XWindows::hasIcon(WindowID window) {
    return !property(window, "_NET_WM_ICON", XA_CARDINAL).empty();
}

// The size leaves out the border and the frame. A window that has gone gives {0, 0}, since the
// attributes start zeroed.
std::pair<int, int> XWindows::size(WindowID window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    return {attributes.width, attributes.height};
}

namespace {

// Calls look at every fourth pixel in both directions: plenty to tell one picture from another.
template <class Look>
void eachPixel(Display* display, WindowID window, int width, int height, Look look) {
    // The server refuses the image when the window is not viewable or reaches past the screen.
    // Then look is never called, so colours and picture both return 0.
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return;
    }
    // A window of 100 by 50 gives 25 columns and 13 rows, so 325 calls.
    for (int y = 0; y < height; y += 4) {
        for (int x = 0; x < width; x += 4) {
            look(XGetPixel(image, x, y));
        }
    }
    XDestroyImage(image);
}

} // namespace

std::size_t XWindows::colours(WindowID window) {
    const auto [width, height] = size(window);
    std::set<unsigned long> seen;
    eachPixel(display_, window, width, height, [&](unsigned long pixel) { seen.insert(pixel); });
    return seen.size();
}

std::size_t XWindows::picture(WindowID window) {
    const auto [width, height] = size(window);
    std::size_t digest = 0;
    eachPixel(display_, window, width, height, [&](unsigned long pixel) {
        // Multiplying before mixing in the next pixel makes the order count: the same pixels in
        // other places give another digest. Overflow simply wraps.
        digest = digest * 1099511628211u ^ std::hash<unsigned long>{}(pixel);
    });
    return digest;
}

bool XWindows::waitForStillPicture(WindowID window, std::chrono::seconds timeout) {
    std::size_t last = 0;
    int stillFor = 0;
    return waitUntil(
        [&] {
            const std::size_t now = picture(window);
            // Needs ten matches in a row, so eleven equal looks; one change, or eight sampled
            // colours or fewer, starts the count again. The colour test also keeps an unreadable
            // window, whose digest stays 0, from passing as still.
            stillFor = now == last && colours(window) > 8 ? stillFor + 1 : 0;
            last = now;
            return stillFor >= 10;
        },
        timeout);
}

// With an empty event mask the server sends the message to the client that created the window.
// That client decides what to do, so the window may outlive this call.
void XWindows::close(WindowID window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
}

// A window manager may intercept the request and grant it later or with another size, so size can
// still give the old one right afterwards.
void XWindows::resize(WindowID window, int width, int height) {
    XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(display_);
}

// XTest keys name no window; the server delivers them by the focus, which therefore comes first.
// The window must be viewable, or the server refuses it the focus and the key goes elsewhere.
void XWindows::pressKey(WindowID window, const char* key) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(key));
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
}

void XWindows::pressKeys(std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        // The keysym only picks a physical key: "A" alone types a small letter unless "Shift_L" is
        // pressed before it.
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XStringToKeysym(key)), True, CurrentTime);
    }
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XStringToKeysym(*key)), False, CurrentTime);
    }
    XFlush(display_);
}

void XWindows::click(WindowID window, int x, int y, unsigned int button) {
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child);
    // XTest places the pointer on the screen, hence the translation: point (20, 10) of a window at
    // (100, 50) becomes (120, 60). The click goes to whatever lies on top there.
    XTestFakeMotionEvent(display_, -1, rootX, rootY, CurrentTime);
    XSync(display_, False);
    // As a hand does, the pointer rests a moment before it clicks: a menu takes the click only for an
    // item it knows the pointer is over.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XFlush(display_);
}

// Only windows with a _NET_WM_PID are counted, even without a pid to match.
std::size_t XWindows::viewableWindows(std::optional<pid_t> pid) {
    std::size_t count = 0;
    for (const WindowID window : windowsOf(pid)) {
        count += isViewable(window) ? 1 : 0;
    }
    return count;
}

void XWindows::focus(std::optional<WindowID> window) {
    // With None the server drops key presses until some window gets the focus again. RevertToNone
    // likewise leaves no window focused if this one disappears.
    XSetInputFocus(display_, window.value_or(None), RevertToNone, CurrentTime);
    XSync(display_, False);
}

void XWindows::turnToAnotherApplication() {
    const Window other = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 900, 800, 200, 100, 0, 0,
                                             WhitePixel(display_, DefaultScreen(display_)));
    XStoreName(display_, other, "Another application");
    XMapRaised(display_, other);
    XSync(display_, False);
    // A window manager maps the window in its own time, and the server refuses focus to a window
    // not yet viewable. The wait ends after about 5 seconds at most.
    for (int tries = 0; tries < 100 && !isViewable(other); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XSetInputFocus(display_, other, RevertToParent, CurrentTime);
    XSync(display_, False);
}

// Takes screen coordinates, so it needs no window. The closing sync means the server has processed
// the click on return.
void XWindows::click(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
    // A menu highlights the item under the pointer before it takes a click.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

void saveScreenshot(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    SpawnOptions options;
    options.stdinFromNull = true;
    options.outputToNull = true;
    const auto import = ProcessSpawner::spawn("/usr/bin/import", {"-window", "root", file.string()},
                                              currentEnvironment(), options);
    // Waiting for import to end keeps the caller from going on, and changing the screen, while it
    // is being captured.
    ProcessSpawner::waitForExit(import->pid);
}

} // namespace ostrel::testing
