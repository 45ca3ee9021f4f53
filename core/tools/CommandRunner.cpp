#include "CommandRunner.hpp"

#include "OutputCap.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

extern char** environ;

namespace ostrel::core {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto termGrace = 1s;        // from SIGTERM to SIGKILL
constexpr auto leftoverGrace = 200ms; // how long output may go on after the command itself exited

std::vector<std::string> childEnvironment() {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        if (!std::string_view(*entry).starts_with("OSTREL_CODE_")) {
            variables.emplace_back(*entry);
        }
    }
    return variables;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> list;
    for (auto& text : strings) {
        list.push_back(text.data());
    }
    list.push_back(nullptr);
    return list;
}

bool groupAlive(pid_t group) {
    return ::kill(-group, 0) == 0 || errno == EPERM;
}

// Reaps every child of ours in `group`; with the core as the reaper of orphans, that includes what the
// command left running.
void reapGroup(pid_t group) {
    while (::waitpid(-group, nullptr, WNOHANG) > 0) {
    }
}

} // namespace

CommandOutcome CommandRunner::run(const std::vector<std::string>& argv, const std::string& folder,
                                  std::chrono::seconds timeout, const std::function<bool()>& stop) {
    // Orphans of a command come back to the core instead of to whoever reaps for the system, so that the
    // group can be waited for and no zombie of it stays behind.
    static std::once_flag reaper;
    std::call_once(reaper, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1); });

    CommandOutcome outcome;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        outcome.startProblem = std::strerror(errno);
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    auto arguments = argv;
    auto variables = childEnvironment();
    pid_t child = -1;
    const int failed = ::posix_spawnp(&child, arguments.front().c_str(), &actions, &attributes,
                                      pointers(arguments).data(), pointers(variables).data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeEnds[1]);
    if (failed != 0) {
        ::close(pipeEnds[0]);
        outcome.startProblem = std::strerror(failed);
        return outcome;
    }
    outcome.started = true;

    OutputCap output;
    const auto deadline = Clock::now() + timeout;
    std::optional<Clock::time_point> terminatedAt, exitedAt;
    bool killed = false, pipeOpen = true, exited = false;
    int status = 0;
    const auto endGroup = [&] {
        if (!terminatedAt) {
            ::kill(-child, SIGTERM);
            terminatedAt = Clock::now();
        }
    };
    while (pipeOpen || !exited || groupAlive(child)) {
        if (pipeOpen) {
            pollfd readable{pipeEnds[0], POLLIN, 0};
            if (::poll(&readable, 1, 50) > 0) {
                char buffer[65536];
                const ssize_t count = ::read(pipeEnds[0], buffer, sizeof buffer);
                if (count > 0) {
                    output.add({buffer, static_cast<std::size_t>(count)});
                } else if (count == 0 || errno != EINTR) {
                    pipeOpen = false;
                }
            }
        } else {
            std::this_thread::sleep_for(20ms);
        }
        if (!exited && ::waitpid(child, &status, WNOHANG) == child) {
            exited = true;
            exitedAt = Clock::now();
        }
        reapGroup(child);
        const auto now = Clock::now();
        if (!terminatedAt && stop()) {
            outcome.stopped = true;
            endGroup();
        } else if (!terminatedAt && now >= deadline) {
            outcome.timedOut = true;
            endGroup();
        } else if (exitedAt && now - *exitedAt >= leftoverGrace) {
            endGroup(); // what it left running, or holding its output open
        }
        if (terminatedAt && !killed && now - *terminatedAt >= termGrace) {
            ::kill(-child, SIGKILL);
            killed = true;
        }
        if (killed && exited && !groupAlive(child)) {
            break;
        }
    }
    ::close(pipeEnds[0]);
    reapGroup(child);
    if (WIFEXITED(status)) {
        outcome.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    outcome.output = output.text();
    outcome.bytesLeftOut = output.leftOut();
    return outcome;
}

std::string CommandRunner::shellQuoted(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& argument : argv) {
        if (!line.empty()) {
            line += ' ';
        }
        const bool plain =
            !argument.empty() &&
            argument.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                       "-_./=:,+@%") == std::string::npos;
        if (plain) {
            line += argument;
            continue;
        }
        line += '\'';
        for (char c : argument) {
            line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        line += '\'';
    }
    return line;
}

} // namespace ostrel::core
