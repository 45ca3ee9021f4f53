#pragma once

#include "base/Environment.hpp"
#include "base/FileHandle.hpp"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// A started child with the shell's ends of its three pipes. The child leads its own process group.
struct SpawnedProcess {
    pid_t pid = -1;
    std::shared_ptr<FileHandle> stdinPipe;  // write end of the child's standard input
    std::shared_ptr<FileHandle> stdoutPipe; // read end of the child's standard output
    std::shared_ptr<FileHandle> stderrPipe; // read end of the child's standard error

    // Sends sig to the child's process group, or to the child alone if that fails.
    void signalGroup(int sig) const;
};

struct SpawnOptions {
    std::optional<std::filesystem::path> currentDirectory;
    bool stdinFromNull = false;
    bool outputToNull = false;
};

namespace ProcessSpawner {

// Starts executable (no PATH search) with exactly this environment, in a new process group, with
// default signal actions, an empty mask and no descriptor but 0, 1 and 2. Throws std::system_error.
// The caller must reap the child with waitForExit.
std::shared_ptr<SpawnedProcess> spawn(const std::filesystem::path& executable,
                                      const std::vector<std::string>& arguments,
                                      const Environment& environment, const SpawnOptions& options = {});

// Blocks until the child has ended; its raw wait status, or -1 if waiting failed.
int waitForExit(pid_t pid);

// "signal 9", "exit code 1" or "unknown exit".
std::string describe(int waitStatus);

} // namespace ProcessSpawner

} // namespace ostrel
