#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace ostrel {

// One thread that runs work in order: immediate work first in, first out; delayed work once it is due,
// ordered by due time. The thread sleeps on a condition variable until the next piece of work is due.
//
// Stale delayed work is not cancelled. Instead the owner advances a generation counter (on the executor's
// thread) and posts generation-bound work, which is dropped when it comes due under a newer generation.
class SerialExecutor {
public:
    using Task = std::function<void()>;
    using Seconds = std::chrono::duration<double>;
    using Generation = std::uint64_t;

    // The thread is named after the end of the label (the system keeps 15 characters), so
    // "app.ostrel.Code.supervisor" runs as "Code.supervisor".
    explicit SerialExecutor(std::string label);
    // Drops the work still queued. May run on the executor's own thread (when a task releases the last
    // owner); the thread then ends after that task instead of being joined.
    ~SerialExecutor();

    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    const std::string& label() const noexcept { return label_; }
    bool isCurrent() const noexcept;

    void post(Task task);
    void postAfter(Seconds delay, Task task);
    // Runs task only if generation is still the present one when it comes due.
    void post(Generation generation, Task task);
    void postAfter(Seconds delay, Generation generation, Task task);

    // The generation counter, to be read and advanced on the executor's thread only.
    Generation generation() const noexcept { return state_->generation; }
    Generation advanceGeneration() noexcept { return ++state_->generation; }

    // Runs work on the executor's thread and waits for its result (or its exception). Calling it on the
    // executor's own thread would wait forever, so that throws std::logic_error.
    template <class Work>
    std::invoke_result_t<Work&> sync(Work work);

private:
    struct Entry {
        std::optional<Generation> generation;
        Task task;
    };
    using Clock = std::chrono::steady_clock;
    // Keyed by due time, then by order of posting, so equal due times keep their order.
    using Key = std::pair<Clock::time_point, std::uint64_t>;

    // Shared with the thread, so that a thread left to finish on its own never touches a freed executor.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::map<Key, Entry> queue;
        std::uint64_t sequence = 0;
        bool finished = false;
        Generation generation = 0; // executor thread only
    };

    void enqueue(Clock::time_point due, std::optional<Generation> generation, Task task);
    void checkNotCurrent() const;
    static void run(const std::shared_ptr<State>& state);

    std::string label_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

template <class Work>
std::invoke_result_t<Work&> SerialExecutor::sync(Work work) {
    using Result = std::invoke_result_t<Work&>;
    checkNotCurrent();
    auto job = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    auto result = job->get_future();
    post([job] { (*job)(); });
    return result.get();
}

} // namespace ostrel
