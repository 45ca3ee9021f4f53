#pragma once

#include "base/Environment.hpp"
#include "launch/ProcessSpawner.hpp"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::testing {

// How long a window test waits for the app to start: generous, since the machine that runs the tests may
// be slow and busy, and the app may run under sanitizers.
inline constexpr std::chrono::seconds startTime{120};

// The staged app, started as a user would start it (with this test's environment and a few more
// variables), with its standard error collected line by line. Ends it with SIGKILL if the test has not.
class RunningApp {
public:
    explicit RunningApp(const Environment& extra = {});
    ~RunningApp();
    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;

    pid_t pid() const { return process_->pid; }

    // The first line of standard error, from the start, that contains text; nothing if none came in time.
    std::optional<std::string> waitForLine(std::string_view text, std::chrono::seconds timeout);
    // Whether count lines that contain text have come in time.
    bool waitForLines(std::string_view text, std::size_t count, std::chrono::seconds timeout);
    // Whether the app's latest report of its place, once the focus has settled, says in front (or in the
    // background) in time.
    bool waitUntilInFront(bool inFront, std::chrono::seconds timeout);
    // Every line so far, each followed by a line feed.
    std::string log() const;
    // The core's pid from the supervisor's "started the core (pid N, ...)" line.
    std::optional<pid_t> corePid(std::chrono::seconds timeout);

    // The raw wait status once the app has ended, or nothing if it is still running after the time-out.
    std::optional<int> waitForExit(std::chrono::seconds timeout);

private:
    // Shared with the reader, which may outlive this object while the app's helpers hold the pipe.
    struct Output {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> lines;
        bool ended = false;
    };

    std::shared_ptr<SpawnedProcess> process_;
    std::shared_ptr<Output> output_ = std::make_shared<Output>();
    std::optional<int> status_;
};

} // namespace ostrel::testing
