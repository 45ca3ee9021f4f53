#include "base/PipeWrite.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

using namespace ostrel;

namespace {

TEST(PipeWrite, WritesEverythingIntoAPipe) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string text(10'000, 'x');
    EXPECT_TRUE(PipeWrite::writeAll(ends[1], text));
    close(ends[1]);
    std::string read;
    char buffer[4096];
    for (ssize_t count; (count = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        read.append(buffer, static_cast<std::size_t>(count));
    }
    close(ends[0]);
    EXPECT_EQ(read, text);
}

TEST(PipeWrite, APipeWithoutReaderFailsWithoutRaisingSigpipe) {
    // SIGPIPE keeps its default action here, which would end the test process.
    ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    errno = 0;
    EXPECT_FALSE(PipeWrite::writeAllWithoutSigpipe(ends[1], "nobody reads this\n"));
    EXPECT_EQ(errno, 0);
    close(ends[1]);

    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGPIPE));
    EXPECT_FALSE(PipeWrite::writeAllWithoutSigpipe(-1, "no descriptor"));
}

} // namespace
