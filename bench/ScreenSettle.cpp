// Waits until the X screen settles and says when, as a user would see it: grabs the whole screen every
// 50 ms, and once the image has stayed the same for 5 s, prints two times in
// seconds since the launch: when the screen first changed (a window appeared) and when it last changed
// (the first grab of the image that then stayed). Ends with status 1 if the screen has not settled within
// 120 s. With --no-launch nothing new is to appear: a screen that stays as it is counts as settled too.
//   screen_settle [--no-launch] <launch time in seconds since the epoch, as date +%s.%N gives it>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::system_clock;

constexpr auto interval = std::chrono::milliseconds(50);
constexpr double quietSeconds = 5;
constexpr double giveUpSeconds = 120;

double secondsSinceEpoch(Clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// The screen's pixels as the server holds them now.
std::vector<char> grab(Display* display) {
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return {};
    }
    std::vector<char> pixels(image->data,
                             image->data + static_cast<std::size_t>(image->bytes_per_line) * image->height);
    XDestroyImage(image);
    return pixels;
}

} // namespace

int main(int argc, char** argv) {
    const bool launching = !(argc > 1 && std::string(argv[1]) == "--no-launch");
    if (argc != (launching ? 2 : 3)) {
        std::fprintf(stderr, "usage: screen_settle [--no-launch] <launch time, seconds since the epoch>\n");
        return 2;
    }
    const double launch = std::strtod(argv[argc - 1], nullptr);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "screen_settle: no X display\n");
        return 2;
    }
    std::vector<char> last = grab(display);
    std::optional<double> firstChange;
    double lastChange = secondsSinceEpoch(Clock::now()) - launch;
    for (auto next = Clock::now();; next += interval) {
        std::this_thread::sleep_until(next);
        const double now = secondsSinceEpoch(Clock::now()) - launch;
        std::vector<char> pixels = grab(display);
        if (pixels != last) {
            last = std::move(pixels);
            lastChange = now;
            if (!firstChange) {
                firstChange = now;
            }
        } else if ((firstChange || !launching) && now - lastChange >= quietSeconds) {
            std::printf("%.2f %.2f\n", firstChange.value_or(lastChange), lastChange);
            return 0;
        }
        if (now > giveUpSeconds) {
            std::fprintf(stderr, "screen_settle: the screen did not settle within %.0f s\n", giveUpSeconds);
            return 1;
        }
        // A grab that took longer than the interval moves the schedule rather than bunching grabs.
        next = std::max(next, Clock::now() - interval);
    }
}
