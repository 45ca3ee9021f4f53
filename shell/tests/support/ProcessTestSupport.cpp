/*
 * Helpers for tests that run real processes: they write scripts, read back files, wait with a
 * deadline and clean up process groups. A test calls becomeSubreaper() before spawning, so that
 * orphaned members of a group become its children and waitForGroupToEnd() can reap them.
 */
#include "support/ProcessTestSupport.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ostrel::testing {

std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& body) {
    // The temporary stream closes the file at the end of this statement; Linux refuses to execute
    // a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file) {
        return std::nullopt;
    }
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

void becomeSubreaper() {
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        throw std::runtime_error("PR_SET_CHILD_SUBREAPER failed");
    }
}

bool waitForGroupToEnd(pid_t pgid, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Zombies still count as members of the group, so they are reaped before the probe below.
        // Waiting on -pgid leaves the exit statuses of children in other groups alone.
        while (waitpid(-pgid, nullptr, WNOHANG) > 0) {
        }
        if (kill(-pgid, 0) == -1 && errno == ESRCH) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

GroupCleanup::~GroupCleanup() {
    // Fails when the group is already gone, and then there is nothing to wait for.
    if (kill(-pgid_, SIGKILL) == 0) {
        waitForGroupToEnd(pgid_, std::chrono::seconds(5));
    }
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is looked at before the deadline, so it is tested at least once even with a
    // time-out of zero.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

long long wallClockNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

} // namespace ostrel::testing
