#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::testing {

// The desktop of the Wayland window tests: Weston, started headless by run-under-weston with the test
// desk module (weston/TestDesk.c), which hands out activation tokens, types on its seat's keyboard and
// tells which window has the focus.
class WestonDesk {
public:
    // The window with the keyboard focus: its process, the scale of the buffers it draws in, its size
    // in logical pixels without its shadows, whether the shell shows it as the active window, its app id.
    struct Focus {
        pid_t pid = 0;
        int bufferScale = 0;
        int width = 0;
        int height = 0;
        bool active = false;
        std::string appID;
    };

    // A token the desktop hands to what it starts or to a notification's click: good for one activation.
    std::string token() const;
    // Presses and releases keys such as "ctrl+q" on the keyboard, for the window with the focus; false
    // when none has it.
    bool type(const std::string& keys) const;
    std::optional<Focus> focus() const;
    // What Weston has logged so far, the desk's decisions among it.
    std::string log() const;
    // The output's scale, as run-under-weston set it.
    int outputScale() const;
    // Captures the whole output through the compositor (weston-screenshooter) into a PNG file, once two
    // captures in a row are the same: what a person sees once the windows have drawn what they show.
    bool screenshot(const std::filesystem::path& file) const;

private:
    std::string ask(const std::string& command) const;
    // One capture's PNG bytes; nothing when weston-screenshooter fails.
    std::optional<std::string> capture() const;
};

} // namespace ostrel::testing
