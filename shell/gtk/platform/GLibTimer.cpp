#include "gtk/platform/GLibTimer.hpp"

#include <glib.h>

namespace ostrel {

namespace {

class Once final : public Timer::Scheduled {
public:
    Once(std::chrono::seconds delay, std::function<void()> task) : task_(std::move(task)) {
        // Whole seconds let GLib group the wake-ups of long delays with those of other programs.
        id_ = g_timeout_add_seconds(static_cast<guint>(delay.count()), fire, this);
    }
    ~Once() override {
        if (id_ != 0) {
            g_source_remove(id_);
        }
    }
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;

private:
    static gboolean fire(gpointer self) {
        auto* once = static_cast<Once*>(self);
        once->id_ = 0; // removed on return; the task may drop this object
        const auto due = std::move(once->task_);
        due();
        return G_SOURCE_REMOVE;
    }

    std::function<void()> task_;
    guint id_ = 0;
};

class Repeating final : public Timer::Scheduled {
public:
    Repeating(Timer::Seconds interval, std::function<void()> tick) : tick_(std::move(tick)) {
        const auto milliseconds = std::chrono::round<std::chrono::milliseconds>(interval).count();
        id_ = g_timeout_add(static_cast<guint>(milliseconds), fire, this);
    }
    ~Repeating() override { g_source_remove(id_); }
    Repeating(const Repeating&) = delete;
    Repeating& operator=(const Repeating&) = delete;

private:
    static gboolean fire(gpointer self) {
        // A copy, so that a tick may stop its own timer.
        const auto tick = static_cast<Repeating*>(self)->tick_;
        tick();
        return G_SOURCE_CONTINUE;
    }

    std::function<void()> tick_;
    guint id_ = 0;
};

} // namespace

std::unique_ptr<Timer::Scheduled> GLibTimer::after(std::chrono::seconds delay, std::function<void()> task) {
    return std::make_unique<Once>(delay, std::move(task));
}

std::unique_ptr<Timer::Scheduled> GLibTimer::repeat(Seconds interval, std::function<void()> tick) {
    return std::make_unique<Repeating>(interval, std::move(tick));
}

} // namespace ostrel
