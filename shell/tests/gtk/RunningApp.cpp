/*
 * Starts the app under test as a child process and lets a test wait on what it prints and on its
 * end. A reader adds each standard error line to the shared Output under its mutex and signals the
 * condition variable; the wait methods sleep on that variable and look through the lines kept so
 * far, so a line that came before the call counts too. The exit status is fetched separately by
 * polling waitpid and kept in status_, which also tells the destructor whether there is still a
 * process to kill.
 */
#include "gtk/RunningApp.hpp"

#include "launch/LineReader.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

namespace ostrel::testing {

RunningApp::RunningApp(const Environment& extra) {
    Environment environment = currentEnvironment();
    for (const auto& [name, value] : extra) {
        // The test's value replaces an inherited one of the same name; a plain insert would keep
        // the inherited value.
        environment.insert_or_assign(name, value);
    }
    SpawnOptions options;
    options.stdinFromNull = true;
    process_ = ProcessSpawner::spawn(OSTREL_APP_EXECUTABLE, {}, environment, options);
    LineReader::make(
        process_->stderrPipe,
        [output = output_](const std::string& line) {
            std::lock_guard lock(output->mutex);
            output->lines.push_back(line);
            output->changed.notify_all();
        },
        [output = output_] {
            std::lock_guard lock(output->mutex);
            output->ended = true;
            output->changed.notify_all();
        })
        ->start("app-stderr");
}

RunningApp::~RunningApp() {
    // A stored status means the process has been reaped, so its pid may already belong to another
    // process and must not be signalled.
    if (!status_) {
        process_->signalGroup(SIGKILL);
        waitForExit(std::chrono::seconds(30));
    }
}

std::optional<std::string> RunningApp::waitForLine(std::string_view text, std::chrono::seconds timeout) {
    std::unique_lock lock(output_->mutex);
    std::optional<std::string> found;
    output_->changed.wait_for(lock, timeout, [&] {
        for (const auto& line : output_->lines) {
            if (line.find(text) != std::string::npos) {
                found = line;
                return true;
            }
        }
        // The end of the output stops the wait early, with found still empty.
        return output_->ended;
    });
    return found;
}

bool RunningApp::waitForLines(std::string_view text, std::size_t count, std::chrono::seconds timeout) {
    std::unique_lock lock(output_->mutex);
    const auto enough = [&] {
        std::size_t found = 0;
        for (const auto& line : output_->lines) {
            found += line.find(text) != std::string::npos ? 1 : 0;
        }
        return found >= count;
    };
    // The wait also ends when the output does, so the count is checked again: one match of two
    // wanted, then the end, gives false.
    return output_->changed.wait_for(lock, timeout, [&] { return enough() || output_->ended; }) && enough();
}

bool RunningApp::waitUntilInFront(bool inFront, std::chrono::seconds timeout) {
    const auto latestSays = [&] {
        for (auto line = output_->lines.rbegin(); line != output_->lines.rend(); ++line) {
            if (line->ends_with("ostrel-code: the app is in front")) {
                return inFront;
            }
            if (line->ends_with("ostrel-code: the app is in the background")) {
                return !inFront;
            }
        }
        return false;
    };
    std::unique_lock lock(output_->mutex);
    return output_->changed.wait_for(lock, timeout, latestSays);
}

std::string RunningApp::log() const {
    std::lock_guard lock(output_->mutex);
    std::string text;
    for (const auto& line : output_->lines) {
        text += line + "\n";
    }
    return text;
}

std::optional<pid_t> RunningApp::corePid(std::chrono::seconds timeout) {
    constexpr std::string_view marker = "core: shell: started the core (pid ";
    const auto line = waitForLine(marker, timeout);
    if (!line) {
        return std::nullopt;
    }
    // std::stol stops at the first character that is no digit, so "4321, ..." gives 4321.
    return static_cast<pid_t>(std::stol(line->substr(line->find(marker) + marker.size())));
}

std::optional<int> RunningApp::waitForExit(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t reaped = waitpid(process_->pid, &status, WNOHANG);
        if (reaped == process_->pid) {
            // Set once: a process can be reaped only one time, so later calls return this value
            // without calling waitpid again.
            status_ = status;
        } else if (std::chrono::steady_clock::now() > deadline) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return status_;
}

} // namespace ostrel::testing
