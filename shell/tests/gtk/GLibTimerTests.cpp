/*
 * These tests check GLibTimer's repeating and one-shot callbacks on the GLib main context, where
 * the returned handle decides whether a callback may still run. Callbacks run only while waitUntil
 * turns the context.
 */
#include "gtk/MainContextWait.hpp"
#include "gtk/platform/GLibTimer.hpp"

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

TEST(GLibTimer, RepeatTicksOnTheMainContextUntilItsHandleIsGone) {
    GLibTimer timers;
    int ticks = 0;
    auto handle = timers.repeat(Timer::Seconds(0.005), [&] { ++ticks; });
    ASSERT_TRUE(waitUntil([&] { return ticks >= 3; }));

    handle.reset();
    const int stoppedAt = ticks;
    // Long enough for about six more 5 ms ticks, had the timer survived its handle.
    runMainContextFor(30);
    EXPECT_EQ(ticks, stoppedAt);
}

TEST(GLibTimer, ATickMayStopItsOwnTimer) {
    GLibTimer timers;
    int ticks = 0;
    // Outlives the callback's reference to it; the tick destroys the handle while its own callback
    // is still running.
    std::unique_ptr<Timer::Scheduled> handle;
    handle = timers.repeat(Timer::Seconds(0.005), [&] {
        ++ticks;
        handle.reset();
    });
    ASSERT_TRUE(waitUntil([&] { return ticks == 1; }));
    runMainContextFor(30);
    EXPECT_EQ(ticks, 1);
}

TEST(GLibTimer, AfterRunsOnceAndNotAtAllWhenDroppedFirst) {
    GLibTimer timers;
    int ran = 0;
    int cancelledRan = 0;
    // The handle has to be held, since dropping it cancels the call, as the next line does before
    // the context gets a turn.
    auto kept = timers.after(std::chrono::seconds(0), [&] { ++ran; });
    timers.after(std::chrono::seconds(0), [&] { ++cancelledRan; }).reset();
    ASSERT_TRUE(waitUntil([&] { return ran == 1; }));
    runMainContextFor(30);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(cancelledRan, 0);
}
