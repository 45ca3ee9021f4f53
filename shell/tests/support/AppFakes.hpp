#pragma once

#include "Timer.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

// Fakes of the app's small interfaces, driven by the test.
namespace ostrel::testing {

// Delayed work that runs when the test fires it.
class FakeTimer final : public Timer {
public:
    std::unique_ptr<Scheduled> after(std::chrono::seconds delay, std::function<void()> task) override {
        auto entry = std::make_shared<Entry>(Entry{delay, std::move(task)});
        entries_.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    // The delays of the work not yet run or cancelled, in the order it was scheduled.
    std::vector<std::chrono::seconds> pending() const {
        std::vector<std::chrono::seconds> delays;
        for (const auto& entry : entries_) {
            if (!entry->cancelled && !entry->ran) {
                delays.push_back(entry->delay);
            }
        }
        return delays;
    }

    // Runs the one pending piece of work; there must be exactly one.
    void fire() {
        std::vector<std::shared_ptr<Entry>> live;
        std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(live),
                     [](const auto& entry) { return !entry->cancelled && !entry->ran; });
        if (live.size() != 1) {
            throw std::logic_error("fire() needs exactly one pending timer, found " +
                                   std::to_string(live.size()));
        }
        live.front()->ran = true;
        live.front()->task();
    }

private:
    struct Entry {
        std::chrono::seconds delay;
        std::function<void()> task;
        bool cancelled = false;
        bool ran = false;
    };
    class Handle final : public Scheduled {
    public:
        explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        ~Handle() override { entry_->cancelled = true; }

    private:
        std::shared_ptr<Entry> entry_;
    };
    std::vector<std::shared_ptr<Entry>> entries_;
};

} // namespace ostrel::testing
