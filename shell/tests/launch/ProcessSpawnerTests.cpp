/*
 * Spawns real children through ProcessSpawner, mostly small /bin/sh scripts, and checks what they
 * received and how they ended. A script reports what it sees of itself through /proc/$$ and its
 * output; finish then closes its stdin, drains both output pipes and turns the wait status into
 * text. Tests that talk to a running child use its pipes before calling finish. A failed spawn has
 * to throw std::system_error and leave the number of open descriptors unchanged.
 */
#include "launch/ProcessSpawner.hpp"
#include "support/ChildOutput.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace ostrel;
using ChildOutput::openDescriptorCount;
using ChildOutput::readAll;

namespace {

// currentDirectory, stdinFromNull, outputToNull
const SpawnOptions nullInput{std::nullopt, true, false};
const SpawnOptions nullOutput{std::nullopt, false, true};

struct Finished {
    std::string output;
    std::string error;
    std::string status;
};

// Runs the script with sh -c. The "sh" after the script becomes $0, so "$@" holds exactly the
// entries of extra; without it the first entry would be swallowed as $0.
std::shared_ptr<SpawnedProcess> shell(const std::string& script, const std::vector<std::string>& extra = {},
                                      const SpawnOptions& options = {}) {
    std::vector<std::string> arguments{"-c", script, "sh"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return ProcessSpawner::spawn("/bin/sh", arguments, {{"PATH", "/usr/bin:/bin"}}, options);
}

Finished finish(const std::shared_ptr<SpawnedProcess>& process) {
    // Closing stdin first lets a script that still waits in read or cat see end of file; otherwise
    // the reads below could wait forever. The wait comes last, since a child blocked on a full
    // pipe cannot exit.
    process->stdinPipe->close();
    Finished finished;
    finished.output = readAll(process->stdoutPipe->descriptor());
    finished.error = readAll(process->stderrPipe->descriptor());
    finished.status = ProcessSpawner::describe(ProcessSpawner::waitForExit(process->pid));
    return finished;
}

} // namespace

TEST(ProcessSpawner, PassesArgumentsEnvironmentAndDirectoryExactly) {
    // The kernel separates the arguments in cmdline with NUL bytes, which tr turns into line ends,
    // so the empty argument shows up as a blank line. "$HOME;*" comes back untouched, which shows
    // that no shell expands the arguments on the way.
    const auto arguments = finish(ProcessSpawner::spawn(
        "/bin/sh", {"-c", "tr '\\0' '\\n' < /proc/$$/cmdline", "zero", "a b", "", "$HOME;*"}, {}));
    EXPECT_EQ(arguments.output, "/bin/sh\n-c\ntr '\\0' '\\n' < /proc/$$/cmdline\nzero\na b\n\n$HOME;*\n");

    const auto environment =
        finish(ProcessSpawner::spawn("/usr/bin/env", {}, {{"A", "1"}, {"B", "x = y"}, {"EMPTY", ""}}));
    EXPECT_EQ(environment.output, "A=1\nB=x = y\nEMPTY=\n");

    const auto directory = finish(shell("pwd", {}, {.currentDirectory = "/usr/share"}));
    EXPECT_EQ(directory.output, "/usr/share\n");
    EXPECT_EQ(directory.status, "exit code 0");
}

TEST(ProcessSpawner, DescribesExitStatus) {
    struct Case {
        const char* script;
        std::string expected;
    };
    const Case cases[] = {
        {"exit 0", "exit code 0"},       {"exit 3", "exit code 3"},        {"exit 255", "exit code 255"},
        {"kill -s KILL $$", "signal 9"}, {"kill -s TERM $$", "signal 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(finish(shell(c.script)).status, c.expected);
    }
    // waitForExit answers -1 for a process it cannot wait for, and describe has a text for that
    // value, so finish can pass the result on unchecked.
    EXPECT_EQ(ProcessSpawner::describe(-1), "unknown exit");
    EXPECT_EQ(ProcessSpawner::waitForExit(::getpid()), -1); // not a child of ours
}

TEST(ProcessSpawner, ChildGetsStandardPipesAndNoOtherDescriptor) {
    // A descriptor the shell opened without close-on-exec must still not reach the child.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);
    std::vector<std::string> parentDescriptors;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const auto name = entry.path().filename().string();
        if (std::stoi(name) > 2) {
            parentDescriptors.push_back(name);
        }
    }
    // The parent's numbers arrive as "$@", and the script echoes those that exist in its own fd
    // folder. An inherited one would appear between 2 and in:hello.
    const auto process = shell("for fd in 0 1 2 \"$@\"; do [ -e /proc/$$/fd/$fd ] && echo $fd; done; "
                               "read line; echo \"in:$line\"; echo err >&2",
                               parentDescriptors);
    ASSERT_EQ(::write(process->stdinPipe->descriptor(), "hello\n", 6), 6);
    const auto finished = finish(process);
    EXPECT_EQ(finished.output, "0\n1\n2\nin:hello\n");
    EXPECT_EQ(finished.error, "err\n");
    ::close(leaky);
}

// The block runs in a separate death-test process, so closing 0, 1 and 2 does not touch the test
// runner. With stderr gone, the verdict leaves as the exit code: 0 when the line came back as
// "in:x", no "leaked:" line appeared and stderr held "err".
TEST(ProcessSpawnerDeathTest, WorksWhenTheShellHasNoStandardDescriptors) {
    // With 0, 1 and 2 closed the first pipe ends take those numbers and have to be moved out of the way.
    EXPECT_EXIT(
        {
            for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
                ::close(descriptor);
            }
            // The shell's own descriptors are looked up with built-ins: a pipeline would race with
            // the shell closing its ends of the pipe.
            const auto process =
                shell("read line; echo \"in:$line\"; echo err >&2; "
                      "for fd in 3 4 5 6 7 8 9; do [ -e /proc/$$/fd/$fd ] && echo leaked:$fd; done; "
                      "echo checked");
            const bool wrote = ::write(process->stdinPipe->descriptor(), "x\n", 2) == 2;
            const auto finished = finish(process);
            std::_Exit(wrote && finished.output == "in:x\nchecked\n" && finished.error == "err\n" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ProcessSpawner, FailuresThrowAndLeakNothing) {
    const auto folder = std::filesystem::temp_directory_path() / ("spawner-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "not-executable") << "#!/bin/sh\n";
    struct Case {
        std::filesystem::path executable;
        SpawnOptions options;
        int expected;
    };
    // In the last case the program exists and only the working directory is missing, so ENOENT has
    // to come from the directory change.
    const Case cases[] = {
        {folder / "missing", {}, ENOENT},
        {"sh", {}, ENOENT}, // no search along PATH
        {folder / "not-executable", {}, EACCES},
        {folder, {}, EACCES},
        {"/bin/sh", {.currentDirectory = folder / "missing"}, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        const auto before = openDescriptorCount();
        try {
            ProcessSpawner::spawn(c.executable, {"-c", "exit 0"}, {}, c.options);
            ADD_FAILURE() << "spawned";
        } catch (const std::system_error& error) {
            // Error codes are equal only if their categories match too, so the exception has to
            // carry the generic category and not the system one.
            EXPECT_EQ(error.code(), std::error_code(c.expected, std::generic_category()));
        }
        EXPECT_EQ(openDescriptorCount(), before);
    }
    std::filesystem::remove_all(folder);
}

TEST(ProcessSpawner, NullInputAndOutput) {
    // The script's last command is the comparison, so exit code 0 means that both links named
    // /dev/null. Empty output alone would not show where the text went.
    const auto quiet =
        finish(shell("echo out; echo err >&2; "
                     "[ \"$(readlink /proc/$$/fd/1)$(readlink /proc/$$/fd/2)\" = /dev/null/dev/null ]",
                     {}, nullOutput));
    EXPECT_EQ(quiet.output, "");
    EXPECT_EQ(quiet.error, "");
    EXPECT_EQ(quiet.status, "exit code 0");

    // The child reads end of file at once although the shell's input handle stays open.
    const auto detached = shell("cat; readlink /proc/$$/fd/0", {}, nullInput);
    EXPECT_EQ(readAll(detached->stdoutPipe->descriptor()), "/dev/null\n");
    ::signal(SIGPIPE, SIG_IGN);
    // No read end of this pipe is left, so the write fails with EPIPE. Ignoring SIGPIPE beforehand
    // keeps the signal from ending the test process.
    EXPECT_EQ(::write(detached->stdinPipe->descriptor(), "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(finish(detached).status, "exit code 0");
}

TEST(ProcessSpawner, ChildLeadsANewGroupWithCleanSignals) {
    // What the shell has blocked or ignored must not reach the child.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);
    ::signal(SIGHUP, SIG_IGN);
    // Read with built-ins only: the shell blocks every signal around a fork.
    const auto process =
        shell("while read -r name mask; do case $name in SigBlk:|SigIgn:) echo $mask;; esac; "
              "done < /proc/$$/status; read line");
    ::signal(SIGHUP, SIG_DFL);
    ::pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);

    EXPECT_EQ(::getpgid(process->pid), process->pid);
    EXPECT_NE(::getpgid(process->pid), ::getpgrp());
    std::istringstream masks(finish(process).output);
    std::string blockedMask, ignoredMask;
    // The status file lists SigBlk before SigIgn. Both are hexadecimal with signal n at bit n-1:
    // an inherited SIGHUP, number 1, would set bit 0, and 0x180000000 covers bits 31 and 32,
    // signals 32 and 33.
    ASSERT_TRUE(masks >> blockedMask >> ignoredMask);
    EXPECT_EQ(std::stoull(blockedMask, nullptr, 16), 0U);
    // glibc's spawn leaves its two internal real-time signals ignored; the child's C library takes
    // them over at start. Every other signal is at its default action.
    EXPECT_EQ(std::stoull(ignoredMask, nullptr, 16) & ~0x180000000ULL, 0U);
}

TEST(ProcessSpawner, SignalGroupReachesTheWholeGroup) {
    const auto process = shell("sleep 600 & echo $!; wait");
    std::string line;
    char byte = 0;
    // Reading byte by byte stops after the line with the process number. Reading to end of file
    // would last as long as sleep, which holds the same stdout open.
    while (::read(process->stdoutPipe->descriptor(), &byte, 1) == 1 && byte != '\n') {
        line.push_back(byte);
    }
    const auto grandchild = std::stoi(line);
    process->signalGroup(SIGKILL);
    EXPECT_EQ(finish(process).status, "signal 9");

    // The orphaned sleep is gone, or a zombie waiting for its new parent.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string pid, name, state;
        // The third field of stat is the state. A file that is gone makes the extraction fail,
        // which counts as ended as well.
        ended = !(stat >> pid >> name >> state) || state == "Z";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ended);
    process->signalGroup(SIGKILL); // a group that is gone: nothing to report
}
