// ostrel-code-core: the reference core. It serves the web UI and a small API on 127.0.0.1, keeps the
// user's projects and conversations in its data folder, and talks to the shell through standard input
// (the boot line) and standard output (one JSON message per line).

#include "ApiServer.hpp"
#include "Assistant.hpp"
#include "BootData.hpp"
#include "CoreOptions.hpp"
#include "DataFolder.hpp"
#include "Faults.hpp"
#include "Library.hpp"
#include "ProviderKeys.hpp"
#include "ShellChannel.hpp"
#include "StaticFiles.hpp"
#include "TokenCheck.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

namespace ostrel::core {

namespace {

constexpr std::chrono::milliseconds assistantStep{600};

// A misbehaviour that runs beside the core until the core stops.
class FaultThread {
public:
    template <class Body>
    explicit FaultThread(Body body) : thread_([this, body] { body(stopping_); }) {}
    // The join waits for the body, so a body has to watch the flag or come to an end by itself.
    ~FaultThread() {
        stopping_ = true;
        thread_.join();
    }

private:
    // Declared before the thread so that it is initialised before the body can read it. The body
    // refers to this very object, which therefore has to stay where it was built.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Linux keeps a link to the running program at /proc/self/exe. When it cannot be read, the current
// folder is used instead.
std::filesystem::path executableFolder() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : executable.parent_path();
}

// A port on which nothing listens, for the fault that reports a wrong port.
int unusedPort(int avoid) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        // Port 0 in the address lets the kernel pick a free port, and getsockname then tells which
        // one it was. The socket is closed again without ever listening.
        if (descriptor >= 0 &&
            ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        if (port != 0 && port != avoid) {
            return port;
        }
    }
    // After eight tries without a usable port the neighbour is returned: 8001 for 8000, and 65534
    // for 65535, which has no port above it.
    return avoid == 65535 ? 65534 : avoid + 1;
}

// Blocks until a stop signal arrives or, when `watchInput`, standard input ends.
void waitForStop(int signals, bool watchInput, bool ignoreEndOfInput, ShellChannel& channel) {
    while (true) {
        pollfd descriptors[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // A count of 1 leaves standard input out of the wait. An input that has ended would
        // otherwise wake poll at once, over and over.
        if (::poll(descriptors, watchInput ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            channel.log("cannot wait for a stop request: " + std::string(std::strerror(errno)));
            return;
        }
        if (descriptors[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) == sizeof info) {
                channel.log(std::string("stopping on ") + ::sigabbrev_np(static_cast<int>(info.ssi_signo)));
                return;
            }
        }
        // Any event counts, not just POLLIN: a pipe whose writer has closed may report POLLHUP
        // alone, and the read below then returns 0.
        if (watchInput && descriptors[1].revents) {
            char buffer[4096];
            const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (count > 0 || (count < 0 && errno == EINTR)) {
                continue; // nothing after the boot line means anything
            }
            // Reached at the end of input and also on a read error other than an interruption;
            // both count as the end.
            if (!ignoreEndOfInput) {
                channel.log("stopping: standard input ended");
                return;
            }
            channel.log("fault injection: ignoring the end of standard input");
            watchInput = false;
        }
    }
}

int run(int argc, char** argv) {
    ShellChannel channel;
    // A write to a closed pipe or socket then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Stop signals are taken from a descriptor by the main thread; every thread started later inherits
    // the mask, so none of them is interrupted.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&stopSignals, signal);
    }
    // The signals must be blocked for the descriptor to receive them; otherwise SIGTERM would end
    // the process by its default action, without the orderly stop at the end of this function.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        channel.log("cannot watch for stop signals: " + std::string(std::strerror(errno)));
        return 1;
    }

    Faults faults;
    CoreOptions options;
    try {
        // The faults are read first because one of them decides an argument of the option parsing.
        // An error in either ends in the usage text and exit code 2.
        faults = Faults::fromEnvironment();
        options = CoreOptions::parse({argv + 1, argv + argc}, !faults.refuseBootStdin);
    } catch (const std::exception& error) {
        channel.log(error.what());
        std::cerr << CoreOptions::usage();
        return 2;
    }
    // Answered before the boot line is read, so neither option waits for standard input.
    if (options.help || options.version) {
        std::cout << (options.help ? CoreOptions::usage() : "ostrel-code-core " OSTREL_CORE_VERSION "\n");
        return 0;
    }

    BootData boot;
    try {
        boot = BootData::parse(*options.boot, BootData::readLine(STDIN_FILENO),
                               std::getenv("OSTREL_CODE_LOCAL_TOKEN"));
    } catch (const std::exception& error) {
        // Exit code 2 stands for a bad command line or bad boot data; failures with the signals,
        // the data folder or the port return 1.
        channel.log(std::string("cannot start: ") + error.what());
        return 2;
    }
    if (faults.exitBeforeReady) {
        channel.log("fault injection: exiting before ready");
        return *faults.exitBeforeReady;
    }
    if (faults.logToken) {
        channel.log("fault injection: the launch token is " + boot.token);
        channel.plainOutput("fault injection: token=" + boot.token);
    }

    // The optional lets the library be opened inside the try and still be there after it. The
    // assistant and the server, which are handed it, are declared later and so destroyed earlier.
    std::optional<Library> library;
    try {
        const auto folder = DataFolder::locate([](const std::string& name) -> std::optional<std::string> {
            const char* value = std::getenv(name.c_str());
            return value ? std::optional<std::string>(value) : std::nullopt;
        });
        library.emplace(folder, [&](const std::string& line) { channel.log(line); });
    } catch (const std::exception& error) {
        channel.log(std::string("cannot open the data folder: ") + error.what());
        return 1;
    }

    const TokenCheck token(boot.token);
    const StaticFiles files(StaticFiles::locate(std::getenv("OSTREL_CODE_WEB_DIR"), executableFolder(),
                                                OSTREL_CORE_CHECKOUT_WEB_DIR));
    // The secrets are moved out of `boot` here, so later code has to ask `keys` for them.
    ProviderKeys keys(std::move(boot.secrets), channel);
    const auto roots = ProviderRoots::fromEnvironment([&](const std::string& line) { channel.log(line); });
    Assistant assistant(*library, channel, keys, roots, assistantStep);
    ApiServer server(*library, assistant, keys, roots, channel, token, files, OSTREL_CORE_VERSION);
    int port = 0;
    try {
        port = server.bind(options.port);
    } catch (const std::exception& error) {
        channel.log(std::string("cannot start: ") + error.what());
        return 1;
    }
    // Started only once the port is bound. From here to the join there must be no early return,
    // because destroying a thread that was not joined calls std::terminate.
    std::thread serving([&] { server.run(); });
    server.waitUntilRunning();

    channel.log("listening on http://127.0.0.1:" + std::to_string(port));
    channel.log("data folder: " + library->file().parent_path().string());
    channel.log((files.available() ? "web UI: " : "no web UI found in ") + files.root().string());

    // The server is already running during this delay; only the ready message comes late.
    if (faults.readyDelayMilliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(*faults.readyDelayMilliseconds));
    }
    if (faults.neverReady) {
        channel.log("fault injection: not reporting ready");
    } else {
        channel.ready(faults.reportWrongPort ? unusedPort(port) : port);
    }
    assistant.reportAttention();

    // Each thread exists only when its fault is set. They are built in place by emplace and ended
    // by the resets below, while the channel they write to still exists.
    std::optional<FaultThread> crash, flood;
    if (faults.crashAfterMilliseconds) {
        crash.emplace([&, delay = std::chrono::milliseconds(*faults.crashAfterMilliseconds)](
                          const std::atomic<bool>& stopping) {
            const auto due = std::chrono::steady_clock::now() + delay;
            // Waiting in steps of 10 ms lets a stop request end the thread soon, even when the
            // crash is due much later.
            while (!stopping && std::chrono::steady_clock::now() < due) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!stopping) {
                channel.log("fault injection: crashing");
                std::abort();
            }
        });
    }
    if (faults.floodLogLines) {
        flood.emplace([&, lines = *faults.floodLogLines](const std::atomic<bool>& stopping) {
            const std::string filler(120, 'x');
            for (long line = 0; line < lines && !stopping; ++line) {
                const std::string text = "fault injection: flood line " + std::to_string(line) + " " + filler;
                // Even lines go to the plain output and odd ones to the log: of five lines, 0, 2
                // and 4 are plain.
                line % 2 ? channel.log(text) : channel.plainOutput(text);
            }
        });
    }

    // Only in shell mode does the end of standard input stop the core; otherwise it takes a
    // signal.
    waitForStop(signals, *options.boot == BootMode::shell, faults.ignoreEndOfInput, channel);
    crash.reset();
    flood.reset();
    // Stopping the server comes before the join, which waits for its run to return. The assistant
    // is stopped last, since the server was given a reference to it and could still call on it.
    server.stop();
    serving.join();
    assistant.stop();
    channel.log("stopped");
    return 0;
}

} // namespace

} // namespace ostrel::core

int main(int argc, char** argv) {
    return ostrel::core::run(argc, argv);
}
