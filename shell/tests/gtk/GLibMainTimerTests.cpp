/*
 * These tests drive a repeating timer on the GLib main context and check that destroying its
 * handle ends the ticks. Nothing ticks by itself: callbacks run only while waitUntil turns the
 * context.
 */
#include "GLibMainTimer.hpp"
#include "gtk/MainContextWait.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using ostrel::testing::waitUntil;

namespace {

// Runs the main context until a one-shot timeout of the given length has fired.
void runMainContextFor(guint milliseconds) {
    bool done = false;
    g_timeout_add_once(
        milliseconds, [](gpointer flag) { *static_cast<bool*>(flag) = true; }, &done);
    ASSERT_TRUE(waitUntil([&] { return done; }));
}

} // namespace

TEST(GLibMainTimer, TicksOnTheMainContextUntilItsHandleIsGone) {
    GLibMainTimer timers;
    int ticks = 0;
    auto handle = timers.repeat(MainTimer::Seconds(0.005), [&] { ++ticks; });
    ASSERT_TRUE(waitUntil([&] { return ticks >= 3; }));

    handle.reset();
    const int stoppedAt = ticks;
    // A 5 ms timer could tick about six more times in 30 ms, so an unchanged count shows that it
    // stopped.
    runMainContextFor(30);
    EXPECT_EQ(ticks, stoppedAt);
}

TEST(GLibMainTimer, ATickMayStopItsOwnTimer) {
    GLibMainTimer timers;
    int ticks = 0;
    // Declared before the timer so that the callback can capture it and destroy its own handle
    // mid-tick.
    std::unique_ptr<MainTimer::Handle> handle;
    handle = timers.repeat(MainTimer::Seconds(0.005), [&] {
        ++ticks;
        handle.reset();
    });
    ASSERT_TRUE(waitUntil([&] { return ticks == 1; }));
    runMainContextFor(30);
    EXPECT_EQ(ticks, 1);
}
