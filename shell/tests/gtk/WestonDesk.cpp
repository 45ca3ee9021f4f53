/*
 * Lets a test query and drive the compositor it runs under. Each command opens its own connection
 * to the Unix socket named in the environment, sends one line and reads the reply, which the small
 * methods above that exchange compare or parse. An empty reply stands for any failure to connect
 * or send, so callers see it as "", false or no value. The log and the scale come from the
 * environment instead, and pictures from running weston-screenshooter.
 */
#include "gtk/WestonDesk.hpp"

#include "support/ChildOutput.hpp"
#include "support/ProcessTestSupport.hpp"
#include "support/TemporaryFolder.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ostrel::testing {

namespace {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Single quotes keep the shell from expanding anything; a quote inside closes the string, adds an
// escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

} // namespace

std::string WestonDesk::ask(const std::string& command) const {
    const std::string path = environmentValue("OSTREL_WESTON_CONTROL");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path exactly is refused too: the copy below leaves out the terminating
    // zero, which comes from the zeroed address.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return "";
    }
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return "";
    }
    std::string reply;
    const std::string line = command + "\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        reply = ChildOutput::readAll(fd);
    }
    close(fd);
    if (!reply.empty() && reply.back() == '\n') {
        reply.pop_back();
    }
    return reply;
}

std::string WestonDesk::token() const {
    return ask("token");
}

bool WestonDesk::type(const std::string& keys) const {
    return ask("key " + keys) == "ok";
}

std::optional<WestonDesk::Focus> WestonDesk::focus() const {
    std::istringstream reply(ask("focus"));
    Focus focus;
    char by = 0;
    // The character read takes the "x" of the size: "412 2 800x600 1 demo" gives pid 412, scale 2,
    // width 800 and height 600. An empty reply fails at the first field.
    if (reply >> focus.pid >> focus.bufferScale >> focus.width >> by >> focus.height >> focus.active >>
            focus.appID &&
        by == 'x') {
        return focus;
    }
    return std::nullopt;
}

std::string WestonDesk::log() const {
    return readFile(environmentValue("OSTREL_WESTON_LOG")).value_or("");
}

int WestonDesk::outputScale() const {
    // Gives 0 when the variable is unset or does not start with a number.
    return std::atoi(environmentValue("OSTREL_WESTON_SCALE").c_str());
}

std::optional<std::string> WestonDesk::capture() const {
    // weston-screenshooter writes a file named by the time into the folder it runs in.
    TemporaryFolder folder;
    if (std::system(("cd " + shellQuoted(folder.path().string()) + " && weston-screenshooter").c_str()) !=
        0) {
        return std::nullopt;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        if (entry.path().extension() == ".png") {
            return readFile(entry.path());
        }
    }
    return std::nullopt;
}

bool WestonDesk::screenshot(const std::filesystem::path& file) const {
    std::optional<std::string> last;
    // Waits for two captures in a row with identical bytes, so a picture taken mid-change is not
    // kept. The first capture can't match, and a failed one clears the last, so the comparison
    // starts over.
    const bool settled = waitUntil(
        [&] {
            auto next = capture();
            const bool same = next && last && *next == *last;
            last = std::move(next);
            return same;
        },
        std::chrono::seconds(30));
    if (!settled) {
        return false;
    }
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << *last;
    return true;
}

} // namespace ostrel::testing
