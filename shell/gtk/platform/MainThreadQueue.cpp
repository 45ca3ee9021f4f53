#include "gtk/platform/MainThreadQueue.hpp"

#include "gtk/platform/GLibPtr.hpp"

#include <glib.h>

namespace ostrel {

void MainThreadQueue::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (scheduled_) {
        return;
    }
    scheduled_ = true;
    // One source for all waiting tasks, so their order cannot depend on how GLib orders its sources.
    // Not g_main_context_invoke: on the main thread it would run the task at once, inside the caller.
    const GSourcePtr source{g_idle_source_new()};
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source.get(),
        +[](gpointer data) -> gboolean {
            const auto queue = static_cast<std::weak_ptr<MainThreadQueue>*>(data)->lock();
            return queue && queue->runWaiting() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        new std::weak_ptr<MainThreadQueue>(weak_from_this()),
        +[](gpointer data) { delete static_cast<std::weak_ptr<MainThreadQueue>*>(data); });
    g_source_attach(source.get(), nullptr);
}

bool MainThreadQueue::runWaiting() {
    std::deque<std::function<void()>> waiting;
    {
        std::lock_guard lock(mutex_);
        waiting.swap(tasks_);
    }
    // Tasks posted meanwhile run on the next turn, so that a busy supervisor cannot starve the window.
    for (auto& task : waiting) {
        task();
    }
    std::lock_guard lock(mutex_);
    scheduled_ = !tasks_.empty();
    return scheduled_;
}

} // namespace ostrel
