#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostrel::testing {

// Writes an executable /bin/sh script with the given body.
std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& body);

// The whole file, or nothing if it does not exist.
std::optional<std::string> readFile(const std::filesystem::path& path);

// Makes this process the reaper of its orphaned descendants. The machine's init does not reap, so
// without this the processes a core leaves behind would stay zombies and their group would never end.
void becomeSubreaper();

// Waits until no process of the group is left (kill(-pgid, 0) fails with ESRCH), reaping the group's
// zombies that are children of this process. False if the group still exists after the time-out.
bool waitForGroupToEnd(pid_t pgid, std::chrono::seconds timeout = std::chrono::seconds(30));

// Kills whatever is left of a process group when the test ends, so that a failing test leaves nothing
// running behind it.
class GroupCleanup {
public:
    explicit GroupCleanup(pid_t pgid) : pgid_(pgid) {}
    ~GroupCleanup();
    GroupCleanup(const GroupCleanup&) = delete;
    GroupCleanup& operator=(const GroupCleanup&) = delete;

private:
    pid_t pgid_;
};

// Looks at the condition every 100 ms until it holds; false if it still does not after the time-out, a
// bound against hanging, not a measure.
bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds timeout);

// Wall-clock time in nanoseconds since the epoch, comparable with `date +%s%N` in a script.
long long wallClockNanoseconds();

} // namespace ostrel::testing
