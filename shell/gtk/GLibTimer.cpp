#include "GLibTimer.hpp"

#include <glib.h>

#include <limits>

namespace ostrel {

namespace {

class Source final : public Timer::Scheduled {
public:
    explicit Source(GSource* source) : source_(source) {}
    // Safe when the work has run already: the source is ours until unreferenced.
    ~Source() override {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

private:
    GSource* source_;
};

} // namespace

std::unique_ptr<Timer::Scheduled> GLibTimer::after(std::chrono::seconds delay, std::function<void()> task) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    GSource* source = g_timeout_source_new(
        static_cast<guint>(std::min<long long>(milliseconds, std::numeric_limits<guint>::max())));
    g_source_set_callback(
        source,
        +[](gpointer data) -> gboolean {
            // Moved out first: the work may drop its own handle, which frees this function.
            const auto work = std::move(*static_cast<std::function<void()>*>(data));
            work();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    return std::make_unique<Source>(source);
}

} // namespace ostrel
