/*
 * Calls a function at a fixed interval on GLib's main loop for as long as the returned handle
 * lives. Constructing the handle attaches the source and destroying it removes the source.
 */
#include "GLibMainTimer.hpp"

#include <glib.h>

#include <chrono>

namespace ostrel {

namespace {

class TimeoutSource final : public MainTimer::Handle {
public:
    TimeoutSource(MainTimer::Seconds interval, std::function<void()> tick) : tick_(std::move(tick)) {
        const auto milliseconds = std::chrono::round<std::chrono::milliseconds>(interval).count();
        id_ = g_timeout_add(static_cast<guint>(milliseconds), fire, this);
    }
    ~TimeoutSource() override { g_source_remove(id_); }

    // GLib holds this object's raw address, and a copy would remove the same source id twice.
    TimeoutSource(const TimeoutSource&) = delete;
    TimeoutSource& operator=(const TimeoutSource&) = delete;

private:
    static gboolean fire(gpointer self) {
        // A copy, so that a tick may stop its own timer.
        const auto tick = static_cast<TimeoutSource*>(self)->tick_;
        tick();
        // The tick may have destroyed this object, so nothing after the call may touch self.
        return G_SOURCE_CONTINUE;
    }

    std::function<void()> tick_;
    guint id_ = 0;
};

} // namespace

std::unique_ptr<MainTimer::Handle> GLibMainTimer::repeat(Seconds interval, std::function<void()> tick) {
    return std::make_unique<TimeoutSource>(interval, std::move(tick));
}

} // namespace ostrel
