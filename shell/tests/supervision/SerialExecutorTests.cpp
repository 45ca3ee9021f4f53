/*
 * Exercises a SerialExecutor from the test thread: posted work runs in order on a thread of its
 * own, delayed work by due time, and generation-bound work only while its generation is current.
 * Results come back either through sync(), which runs behind the work posted before it, or through
 * Notes, whose waitFor() blocks until enough entries have arrived. The last two tests cover the
 * end of an executor, with ReleaseSignal telling when and on which thread a closure was let go.
 */
#include "supervision/SerialExecutor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// Collects what the executor's work noted, for the test thread to wait on.
class Notes {
public:
    void add(std::string note) {
        {
            std::lock_guard lock(mutex_);
            notes_.push_back(std::move(note));
        }
        changed_.notify_all();
    }

    // Returns a copy of the notes once at least count have arrived, or whatever is there after 30
    // seconds, so a missing note fails the caller's comparison instead of hanging the test.
    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 30s, [&] { return notes_.size() >= count; });
        return notes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> notes_;
};

TEST(SerialExecutor, RunsPostedWorkInOrderOnItsOwnThread) {
    SerialExecutor executor("test.executor");
    std::vector<int> seen;
    bool allOnExecutor = true;
    for (int i = 0; i < 1000; ++i) {
        // i is copied because the loop moves on before the work runs. The captured variables need
        // no lock: until the sync() calls below, only the executor's thread touches them.
        executor.post([&, i] {
            seen.push_back(i);
            allOnExecutor = allOnExecutor && executor.isCurrent();
        });
    }
    const auto result = executor.sync([&] { return seen; });
    ASSERT_EQ(result.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(result[static_cast<std::size_t>(i)], i);
    }
    EXPECT_TRUE(executor.sync([&] { return allOnExecutor; }));
    EXPECT_FALSE(executor.isCurrent());
}

TEST(SerialExecutor, RunsDelayedWorkByDueTimeAfterItsDelay) {
    Notes notes; // outlives the executor, whose work notes into it
    SerialExecutor executor("test.executor");
    // Taken before anything is posted, so the span measured at the end cannot come out shorter
    // than the real delay.
    const auto posted = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastRan;
    executor.postAfter(300ms, [&] {
        lastRan = std::chrono::steady_clock::now();
        notes.add("late");
    });
    // Posted after the 300 ms work but due before it, so posting order alone would give the wrong
    // result. The two 100 ms pieces must keep the order they were posted in.
    executor.postAfter(100ms, [&] { notes.add("soon"); });
    executor.postAfter(100ms, [&] { notes.add("soon, posted second"); });
    executor.post([&] { notes.add("now"); });
    EXPECT_EQ(notes.waitFor(4), (std::vector<std::string>{"now", "soon", "soon, posted second", "late"}));
    EXPECT_GE(executor.sync([&] { return lastRan; }) - posted, 300ms);
}

TEST(SerialExecutor, SyncReturnsTheResultOrRethrows) {
    SerialExecutor executor("test.executor");
    EXPECT_EQ(executor.sync([] { return 42; }), 42);
    EXPECT_THROW(executor.sync([]() -> int { throw std::runtime_error("failed"); }), std::runtime_error);
    // The executor keeps working after a failed synchronous call.
    EXPECT_EQ(executor.sync([] { return std::string("still here"); }), "still here");
}

TEST(SerialExecutor, SyncOnItsOwnThreadThrowsInsteadOfWaitingForever) {
    SerialExecutor executor("test.executor");
    // The inner sync() would wait for the very thread that is busy running the outer one, so it
    // has to throw. The outer call carries the outcome back as its result.
    const bool refused = executor.sync([&] {
        try {
            executor.sync([] {});
        } catch (const std::logic_error&) {
            return true;
        }
        return false;
    });
    EXPECT_TRUE(refused);
}

TEST(SerialExecutor, GenerationBoundWorkIsDroppedOnceANewerGenerationBegins) {
    Notes notes; // outlives the executor, whose work notes into it
    SerialExecutor executor("test.executor");
    const auto first = executor.sync([&] { return executor.advanceGeneration(); });
    // Runs before the next advanceGeneration(), which is queued behind it, so its generation is
    // still current.
    executor.post(first, [&] { notes.add("first, at once"); });
    executor.postAfter(100ms, first, [&] { notes.add("first, delayed"); });
    const auto second = executor.sync([&] { return executor.advanceGeneration(); });
    EXPECT_EQ(second, first + 1);
    executor.postAfter(200ms, second, [&] { notes.add("second, delayed"); });
    executor.post(first, [&] { notes.add("first, posted late"); });
    // Due last, so by the time it is noted, first-generation work that wrongly ran would already
    // be among the notes and break the comparison.
    executor.postAfter(300ms, [&] { notes.add("unbound"); });
    EXPECT_EQ(notes.waitFor(3), (std::vector<std::string>{"first, at once", "second, delayed", "unbound"}));
}

// Notes when the work holding it is released.
struct ReleaseSignal {
    std::promise<std::thread::id> released;
    // The signal is held through a shared_ptr, so copies of a closure share it, and the id is that
    // of the thread dropping the last copy.
    ~ReleaseSignal() { released.set_value(std::this_thread::get_id()); }
};

TEST(SerialExecutor, CanBeReleasedByItsOwnWork) {
    auto executor = std::make_shared<SerialExecutor>("test.executor");
    auto signal = std::make_shared<ReleaseSignal>();
    auto released = signal->released.get_future();
    std::promise<std::thread::id> ranOn;
    auto ran = ranOn.get_future();
    std::promise<void> resetDone;
    executor->post(
        [owner = executor, signal = std::move(signal), &ranOn, done = resetDone.get_future().share()] {
            // Keeps the work from finishing until the test thread has given up its own owner;
            // otherwise the executor might end on the test thread instead.
            done.wait();
            ranOn.set_value(std::this_thread::get_id());
        });
    executor.reset();
    resetDone.set_value();
    // The work held the last owner; the executor ended on its own thread, without joining itself.
    ASSERT_EQ(released.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(released.get(), ran.get());
}

TEST(SerialExecutor, DropsPendingWorkWhenDestroyed) {
    auto signal = std::make_shared<ReleaseSignal>();
    auto released = signal->released.get_future();
    bool ran = false;
    {
        SerialExecutor executor("test.executor");
        // Due in an hour, so it is still pending when the scope ends. Moving signal in leaves the
        // closure as its only holder.
        executor.postAfter(3600s, [&ran, signal = std::move(signal)] { ran = true; });
    }
    // The zero wait demands that the pending work was already released when the executor's
    // destructor returned.
    ASSERT_EQ(released.wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(ran);
}

} // namespace
