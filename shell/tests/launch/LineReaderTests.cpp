/*
 * Checks how raw bytes become lines, first in LineSplitter alone and then through LineReader on
 * its own thread. The reader tests feed it from a child process or a pipe, and its callbacks fill
 * a shared Delivery under a mutex. The test thread waits there for the end signal before it looks
 * at the lines. Across both classes the rules are the same: lines end at line feeds, invalid UTF-8
 * is replaced, and a line that grows past the limit is cut.
 */
#include "launch/LineReader.hpp"
#include "launch/ProcessSpawner.hpp"
#include "support/ChildOutput.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace ostrel;

namespace {

// U+FFFD in UTF-8, which stands in for bytes that do not decode.
const std::string replacement = "\xEF\xBF\xBD";
constexpr auto limit = LineSplitter::maxPendingBytes;

std::vector<std::string> split(const std::vector<std::string>& chunks) {
    std::vector<std::string> lines;
    LineSplitter splitter([&lines](const std::string& line) { lines.push_back(line); });
    for (const auto& chunk : chunks) {
        splitter.append(chunk);
    }
    // Hands out the last line when no line feed closed it; without this call "a\nb" would give
    // just "a".
    splitter.finish();
    return lines;
}

// What one reader delivered, filled on its thread and awaited on the test's.
struct Delivery {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::vector<std::string> threadNames;
    int ends = 0;
    bool linesAfterEnd = false;

    void waitForEnd() {
        std::unique_lock lock(mutex);
        // The predicate also covers an end that came before the wait began. The time limit turns a
        // stuck reader into a failure instead of a hang. ASSERT leaves just this function, so the
        // caller goes on after a failure.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [this] { return ends > 0; }));
    }
};

std::string currentThreadName() {
    // Linux thread names have at most 15 characters and a terminating zero.
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return name;
}

// Starts a reader on the handle and forgets it: the reader has to keep itself alive.
std::shared_ptr<Delivery> read(std::shared_ptr<FileHandle> handle, const std::string& threadName) {
    // Both callbacks share ownership, so the reader's thread can still write here after a test has
    // given up waiting.
    auto delivery = std::make_shared<Delivery>();
    LineReader::make(
        std::move(handle),
        [delivery](const std::string& line) {
            const std::scoped_lock lock(delivery->mutex);
            // Has to be read under the same lock that guards ends, so a line that comes after the
            // end signal is caught for certain.
            delivery->linesAfterEnd |= delivery->ends > 0;
            delivery->lines.push_back(line);
            delivery->threadNames.push_back(currentThreadName());
        },
        [delivery] {
            const std::scoped_lock lock(delivery->mutex);
            ++delivery->ends;
            delivery->changed.notify_all();
        })
        ->start(threadName);
    return delivery;
}

std::vector<std::string> linesOfChild(const std::string& script) {
    const auto process = ProcessSpawner::spawn("/bin/sh", {"-c", script}, {{"PATH", "/usr/bin:/bin"}},
                                               {std::nullopt, /*stdinFromNull=*/true, false});
    const auto delivery = read(process->stdoutPipe, "core-stdout");
    // The end comes once the child's side of the pipe is closed and the rest has been read, so no
    // output is missing afterwards.
    delivery->waitForEnd();
    ProcessSpawner::waitForExit(process->pid);
    // Held until the returned copy is made. It is declared after delivery and so is released
    // before the mutex can be destroyed.
    const std::scoped_lock lock(delivery->mutex);
    EXPECT_EQ(delivery->ends, 1);
    EXPECT_FALSE(delivery->linesAfterEnd);
    return delivery->lines;
}

} // namespace

TEST(LineSplitter, SplitsAtLineFeeds) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> expected;
    };
    // Two line feeds give two empty lines and no third, and empty chunks give none. A line of
    // exactly the limit still waits, so a following "y" joins it; one byte more and it is handed
    // out without a line feed, with "y" starting the next line. A character split between chunks
    // must be joined before decoding, or each half would turn into a replacement.
    const Case cases[] = {
        {"last line without line feed", {"a\nb"}, {"a", "b"}},
        {"empty lines", {"\n\n"}, {"", ""}},
        {"carriage return kept", {"x\r\n"}, {"x\r"}},
        {"line across chunks", {"ab", "c\nd", "e\n"}, {"abc", "de"}},
        {"character across chunks", {"caf\xC3", "\xA9\n"}, {"caf\xC3\xA9"}},
        {"invalid bytes replaced", {"\xFFok\n", "\xC3"}, {replacement + "ok", replacement}},
        {"nothing", {"", ""}, {}},
        {"at the limit waits for more", {std::string(limit, 'x'), "y"}, {std::string(limit, 'x') + "y"}},
        {"past the limit cut at once",
         {std::string(limit + 1, 'x'), "y\n"},
         {std::string(limit + 1, 'x'), "y"}},
        {"limit counts only the open line",
         {"a\n" + std::string(limit, 'x'), "\n"},
         {"a", std::string(limit, 'x')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split(c.chunks), c.expected);
    }
}

TEST(LineReader, ReadsLinesOfAChild) {
    struct Case {
        const char* script;
        std::vector<std::string> expected;
    };
    // The pauses let a line arrive in several reads, which must still give one "two". Text written
    // before the child is killed is already in the pipe, so "partial" is delivered like any last
    // line.
    const Case cases[] = {
        {"printf 'a\\nb'", {"a", "b"}},
        {"printf '\\n\\n'", {"", ""}},
        {"printf 'x\\r\\n'", {"x\r"}},
        {"printf '\\377ok\\n'", {replacement + "ok"}},
        {"printf 'one\\n'; sleep 0.1; printf 'tw'; sleep 0.1; printf 'o\\n'", {"one", "two"}},
        {"printf 'partial'; kill -s KILL $$", {"partial"}},
        {"exit 0", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(linesOfChild(c.script), c.expected);
    }
}

TEST(LineReader, CutsALineWithoutEnd) {
    // Writes 2 MiB of x without a line feed.
    const auto lines = linesOfChild("head -c 2097152 /dev/zero | tr '\\0' x");
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_GT(lines[0].size(), limit);
    // The length is checked after a read has been added, so the cut may come up to one read past
    // the limit. How much each read returns varies, hence a range and not an exact size.
    EXPECT_LE(lines[0].size(), limit + LineReader::readSize);
    // The two parts add up to the whole output, so the cut loses and repeats nothing.
    EXPECT_EQ(lines[0].size() + lines[1].size(), 2'097'152U);
    EXPECT_EQ(lines[0].find_first_not_of('x'), std::string::npos);
    EXPECT_EQ(lines[1].find_first_not_of('x'), std::string::npos);
}

TEST(LineReader, NamedThreadLeavesTheHandleOpen) {
    int ends[2];
    // Close-on-exec keeps both ends out of child processes; a copy of the write end there would
    // hold back the end of input.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const auto readEnd = std::make_shared<FileHandle>(ends[0]);
    const auto delivery = read(readEnd, "a-rather-long-thread-name");
    ASSERT_EQ(::write(ends[1], "hello\n", 6), 6);
    ::close(ends[1]);
    delivery->waitForEnd();
    {
        const std::scoped_lock lock(delivery->mutex);
        EXPECT_EQ(delivery->lines, std::vector<std::string>{"hello"});
        // The name is cut to the 15 characters that Linux allows and not refused.
        EXPECT_EQ(delivery->threadNames, std::vector<std::string>{"a-rather-long-t"});
    }
    // fcntl fails on a closed descriptor. The test still shares the handle, so the reader may give
    // up its share when it ends but must not close it.
    EXPECT_GE(::fcntl(readEnd->descriptor(), F_GETFD), 0);
}
