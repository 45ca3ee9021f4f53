/*
 * Checks the exact bytes ShellLog writes to standard error, that a closed or broken one does not
 * harm the caller, and that lines from several threads stay whole. Standard error belongs to the
 * whole process, so each test swaps it for a while and has it back before the next one runs.
 */
#include "app/runtime/ShellLog.hpp"
#include "support/CapturedStandardError.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace ostrel;
using ostrel::testing::CapturedStandardError;

namespace {

// Runs work with standard error replaced by the given descriptor (or closed, for -1).
void withStandardError(int descriptor, const std::function<void()>& work) {
    // Keeps the original open under another number; without it there would be nothing to restore.
    const int saved = dup(STDERR_FILENO);
    if (descriptor >= 0) {
        dup2(descriptor, STDERR_FILENO);
    } else {
        close(STDERR_FILENO);
    }
    work();
    // Works whether descriptor 2 is open or closed at this point, so both branches above share it.
    dup2(saved, STDERR_FILENO);
    close(saved);
}

// Tells whether a SIGPIPE was held back but never consumed. Such a signal would strike later, once
// it is unblocked.
bool sigpipePending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

TEST(ShellLog, WritesEachLineToStandardErrorInItsForm) {
    struct Case {
        void (*operation)(std::string_view);
        std::string message;
        std::string written;
    };
    // The message is passed on as it is: inner line feeds, carriage returns and leading spaces
    // stay, an empty message still gives a line, and one line feed is added.
    const Case cases[] = {
        {ShellLog::info, "core state: starting (attempt 1)",
         "ostrel-code: core state: starting (attempt 1)\n"},
        {ShellLog::error, "core health check failed: timed out",
         "ostrel-code: error: core health check failed: timed out\n"},
        {ShellLog::error, "", "ostrel-code: error: \n"},
        {ShellLog::coreLine, "shell: started the core", "core: shell: started the core\n"},
        {ShellLog::coreLine, "  two\nlines\r", "core:   two\nlines\r\n"},
        {ShellLog::info, "", "ostrel-code: \n"},
        // Lines that just fit the writer's short-line buffer, and ones past it.
        {ShellLog::coreLine, std::string(4090, 'x'), "core: " + std::string(4090, 'x') + "\n"},
        {ShellLog::coreLine, std::string(4091, 'y'), "core: " + std::string(4091, 'y') + "\n"},
        {ShellLog::coreLine, std::string(100000, 'z'), "core: " + std::string(100000, 'z') + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written.substr(0, 80));
        CapturedStandardError captured;
        c.operation(c.message);
        EXPECT_EQ(captured.read(), c.written);
    }
}

TEST(ShellLog, AClosedOrBrokenStandardErrorDoesNotStopTheCaller) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // With no reader left, a write to the other end fails and raises SIGPIPE, which by default
    // ends the process.
    close(ends[0]);
    withStandardError(ends[1], [] {
        ShellLog::info("nobody reads this");
        ShellLog::error("nor this");
        ShellLog::coreLine("nor this core line");
    });
    // The helper restores standard error but leaves the given descriptor to its caller.
    close(ends[1]);
    EXPECT_FALSE(sigpipePending());

    withStandardError(-1, [] {
        ShellLog::info("standard error is closed");
        ShellLog::coreLine("still closed");
    });

    // A broken pipe from a background thread is survived just the same.
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    // The join has to happen inside the work, or the thread could write after standard error has
    // been restored.
    withStandardError(ends[1], [] { std::thread([] { ShellLog::error("from a thread"); }).join(); });
    close(ends[1]);
    EXPECT_FALSE(sigpipePending());
}

TEST(ShellLog, ConcurrentWritersProduceWholeLines) {
    constexpr int writers = 8;
    constexpr int linesEach = 500;
    CapturedStandardError captured;
    std::vector<std::thread> threads;
    for (int writer = 0; writer < writers; ++writer) {
        // The number is captured by value because the loop changes it while the threads run.
        threads.emplace_back([writer] {
            for (int line = 0; line < linesEach; ++line) {
                // Each writer pads with its own letter, writer 2 with c for instance, so a piece
                // of another writer's line shows up in the comparison below.
                ShellLog::coreLine("writer " + std::to_string(writer) + " line " + std::to_string(line) +
                                   " " + std::string(80, static_cast<char>('a' + writer)));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::istringstream lines(captured.read());
    // A missing key starts at 0, which is the number of each writer's first line.
    std::map<int, int> nextLine;
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        int writer = -1;
        int number = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "core: writer %d line %d ", &writer, &number), 2) << line;
        ASSERT_GE(writer, 0);
        ASSERT_LT(writer, writers);
        const std::string expected = "core: writer " + std::to_string(writer) + " line " +
                                     std::to_string(number) + " " +
                                     std::string(80, static_cast<char>('a' + writer));
        ASSERT_EQ(line, expected);
        // Each writer's lines arrive whole and in its own order.
        EXPECT_EQ(number, nextLine[writer]++);
    }
    // Catches lines lost at the end, which the order check cannot see: 8 writers with 500 lines
    // each make 4000.
    EXPECT_EQ(count, writers * linesEach);
}

} // namespace
