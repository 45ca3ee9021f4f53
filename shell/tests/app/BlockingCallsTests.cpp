#include "app/runtime/BlockingCalls.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace ostrel;
using namespace std::chrono_literals;

TEST(SerialCalls, CallsStillWaitingWhenItIsDestroyedRunInOrderBeforeItIsGone) {
    std::vector<int> ran; // written on the calls' thread only, read once it has ended
    std::promise<void> firstStarted;
    std::promise<void> release;
    auto released = release.get_future();
    auto calls = std::make_unique<SerialCalls>("test.serial");
    calls->run([&] {
        firstStarted.set_value();
        released.wait();
        ran.push_back(1);
    });
    calls->run([&] { ran.push_back(2); });
    calls->run([&] { ran.push_back(3); });
    firstStarted.get_future().wait();

    // The first call holds the others back until the destructor has begun waiting.
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        release.set_value();
    });
    calls.reset();
    releaser.join();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}
