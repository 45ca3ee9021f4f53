#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::core {

struct CommandOutcome {
    bool started = false;
    std::string startProblem; // why it could not start
    int exitCode = -1;        // when it exited by itself
    int signal = 0;           // the signal that ended it
    bool timedOut = false;
    bool stopped = false;
    std::string output; // standard output and error together, head and tail
    std::size_t bytesLeftOut = 0;
};

namespace CommandRunner {

// Runs `argv` as it is (no shell) in `folder`, with standard input closed and standard output and error
// in one pipe, in a process group of its own. When `stop` says so, or after `timeout`, the whole group
// gets SIGTERM and, a second later, SIGKILL; so does what it leaves running after it exits. Variables that
// belong to the core (OSTREL_CODE_*) are not passed on.
CommandOutcome run(const std::vector<std::string>& argv, const std::string& folder,
                   std::chrono::seconds timeout, const std::function<bool()>& stop);

// The argument list as a person would type it in a shell: each argument quoted where needed.
std::string shellQuoted(const std::vector<std::string>& argv);

} // namespace CommandRunner

} // namespace ostrel::core
