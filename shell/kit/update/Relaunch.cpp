/*
 * Remembers which program to start next and replaces the process with it on request, sharing one
 * mutex-guarded path between threads.
 */
#include "update/Relaunch.hpp"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace ostrel::Relaunch {

namespace {

std::mutex mutex;
std::optional<std::filesystem::path> target; // guarded by mutex

} // namespace

void arm(const std::filesystem::path& executable) {
    const std::lock_guard lock(mutex);
    target = executable;
}

std::optional<std::filesystem::path> armed() {
    const std::lock_guard lock(mutex);
    return target;
}

// Works on a copy, so the mutex is not held during execv. Descriptors from 3 up are only marked
// close-on-exec, so they stay open if execv fails.
int execIfArmed() {
    const auto executable = armed();
    if (!executable) {
        return 0;
    }
    // Whatever the old process left open without close-on-exec stays its own.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    const std::string path = executable->string();
    char* const arguments[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), arguments);
    return errno;
}

} // namespace ostrel::Relaunch
