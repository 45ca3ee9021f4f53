/*
 * Runs a task once on GLib's main loop after a delay in whole seconds; destroying the returned
 * handle before then cancels it.
 */
#include "GLibTimer.hpp"

#include <glib.h>

namespace ostrel {

namespace {

class Source final : public Timer::Scheduled {
public:
    Source(std::chrono::seconds delay, std::function<void()> task) : task_(std::move(task)) {
        id_ = g_timeout_add_seconds(
            static_cast<guint>(delay.count()),
            +[](gpointer self) -> gboolean {
                auto* source = static_cast<Source*>(self);
                source->id_ = 0; // removed on return; the task may drop this object
                // Moved to the stack first, so that the function stays alive while it runs even if
                // it destroys this object.
                const auto due = std::move(source->task_);
                due();
                return G_SOURCE_REMOVE;
            },
            this);
    }
    ~Source() override {
        // Nonzero means the task has not started yet, so its source is still there to remove.
        if (id_ != 0) {
            g_source_remove(id_);
        }
    }

private:
    std::function<void()> task_;
    guint id_ = 0;
};

} // namespace

std::unique_ptr<Timer::Scheduled> GLibTimer::after(std::chrono::seconds delay, std::function<void()> task) {
    return std::make_unique<Source>(delay, std::move(task));
}

} // namespace ostrel
