#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::coretest {

using namespace std::chrono_literals;

// Generous: the machine is shared and the core may run under sanitizers.
inline constexpr std::chrono::seconds patience{60};

// The core (or another program) running as a child in its own process group, with its standard
// streams on pipes. Output lines are collected as they come.
class CoreProcess {
public:
    struct Launch {
        std::vector<std::string> arguments;
        // Changes to this process's environment: a value sets the variable, nothing removes it.
        std::map<std::string, std::optional<std::string>> environment;
        std::filesystem::path executable;
        std::optional<std::filesystem::path> workingDirectory;
    };

    explicit CoreProcess(Launch launch);
    ~CoreProcess();

    CoreProcess(const CoreProcess&) = delete;
    CoreProcess& operator=(const CoreProcess&) = delete;

    void write(const std::string& bytes);
    void closeInput();
    void signal(int signal);

    // Waits until a line of standard output (or error) satisfies `matches`; returns that line.
    std::optional<std::string> waitForOutput(const std::function<bool(const std::string&)>& matches,
                                             std::chrono::milliseconds timeout = patience);
    std::optional<std::string> waitForError(const std::function<bool(const std::string&)>& matches,
                                            std::chrono::milliseconds timeout = patience);
    // The port of the first ready message.
    std::optional<int> waitForReady(std::chrono::milliseconds timeout = patience);

    // The wait status once the process has exited.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = patience);
    bool running();

    std::vector<std::string> output() const;
    std::vector<std::string> errors() const;

private:
    struct Stream {
        std::vector<std::string> lines;
        bool ended = false;
    };

    void read(int descriptor, Stream& stream);
    std::optional<std::string> waitFor(const Stream& stream,
                                       const std::function<bool(const std::string&)>& matches,
                                       std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    std::optional<int> status_;
    int input_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Stream output_;
    Stream errors_;
    std::thread outputReader_;
    std::thread errorReader_;
};

// The built core and a boot line for it.
std::filesystem::path coreExecutable();
std::string bootLine(const std::string& token, const std::map<std::string, std::string>& secrets = {});

// A port that was free on 127.0.0.1 a moment ago.
int freePort();

// A fresh temporary folder, removed with the object.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace ostrel::coretest
