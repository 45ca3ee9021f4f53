#pragma once

#include "Application.hpp"
#include "AttentionNotifier.hpp"
#include "Badge.hpp"
#include "BlockingCalls.hpp"
#include "Desktop.hpp"
#include "MainThread.hpp"
#include "MainWindowView.hpp"
#include "SupervisorControl.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Stand-ins for the platform, for tests of the app's logic without a display.
namespace ostrel::testing {

// A main thread that runs posted tasks only when the test drains it; posting works from any thread.
class QueuedMainThread final : public MainThread {
public:
    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    // Runs the tasks posted so far, and those they post, in order.
    void drain() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) {
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

// Blocking calls that run only when the test says so, on the test's thread.
class QueuedCalls final : public BlockingCalls {
public:
    void run(std::function<void()> call) override { calls.push_back(std::move(call)); }
    void runAll() {
        auto pending = std::move(calls);
        calls.clear();
        for (auto& call : pending) {
            call();
        }
    }
    std::vector<std::function<void()>> calls;
};

struct FakeView final : MainWindowView {
    int presented = 0;
    bool fullScreen = false;
    int fullScreenRequests = 0;
    std::optional<bool> statusVisible;
    int focused = 0;
    std::vector<std::string> loads;
    int reloads = 0;
    std::optional<URL> url;
    std::vector<std::pair<std::string, std::function<void(bool)>>> scripts;
    std::optional<double> zoom;

    void present() override { ++presented; }
    bool isFullScreen() const override { return fullScreen; }
    void enterFullScreenSoon() override { ++fullScreenRequests; }
    void setStatusVisible(bool visible) override { statusVisible = visible; }
    void focusPage() override { ++focused; }
    void load(const URL& address) override { loads.push_back(address.text()); }
    void reloadPage() override { ++reloads; }
    std::optional<URL> pageURL() const override { return url; }
    void evaluate(const std::string& script, std::function<void(bool)> done) override {
        scripts.emplace_back(script, std::move(done));
    }
    void setZoom(double value) override { zoom = value; }
};

struct FakeDesktop final : Desktop {
    std::vector<std::string> opened;
    void open(const URL& url) override { opened.push_back(url.text()); }
};

struct FakeBadge final : Badge {
    // The count shown, or nothing when cleared; every change in order.
    std::vector<std::optional<int>> changes;
    void show(int count) override { changes.emplace_back(count); }
    void clear() override { changes.emplace_back(std::nullopt); }
    std::optional<int> shown() const { return changes.empty() ? std::nullopt : changes.back(); }
};

struct FakeNotifier final : AttentionNotifier {
    std::optional<CoreClient> client;
    int snapshotsCleared = 0;
    std::optional<bool> polling;
    bool active = true;
    std::vector<Notification> posted;

    void setClient(std::optional<CoreClient> value) override { client = std::move(value); }
    void clearSnapshot() override { ++snapshotsCleared; }
    void setPolling(bool on) override { polling = on; }
    bool appActive() const override { return active; }
    void setAppActive(bool value) override { active = value; }
    void post(const Notification& notification) override { posted.push_back(notification); }
};

// Records the delegate's calls in order ("start", "stop"); a stop can be held until the test lets it go.
class FakeSupervisor final : public SupervisorControl {
public:
    CoreSupervisor::StateHandler onState;
    CoreSupervisor::LogHandler onLog;
    CoreSupervisor::MessageHandler onMessage;

    void setHandlers(CoreSupervisor::StateHandler state, CoreSupervisor::LogHandler log,
                     CoreSupervisor::MessageHandler message) override {
        onState = std::move(state);
        onLog = std::move(log);
        onMessage = std::move(message);
    }
    void start() override { record("start"); }
    void stop() override {
        std::unique_lock lock(mutex_);
        calls_.push_back("stop");
        changed_.notify_all();
        changed_.wait(lock, [this] { return !holdStops_; });
    }

    void holdStops() {
        std::lock_guard lock(mutex_);
        holdStops_ = true;
    }
    void releaseStops() {
        std::lock_guard lock(mutex_);
        holdStops_ = false;
        changed_.notify_all();
    }
    void waitForCalls(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return calls_.size() >= count; });
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    bool holdStops_ = false;
};

struct FakeApplication final : Application {
    std::optional<OtherInstance> other;
    int otherActivated = 0;
    SignalHandler signalHandler;
    int terminated = 0;
    FakeView* view = nullptr;

    std::optional<OtherInstance> otherInstance() override { return other; }
    void activateOtherInstance() override { ++otherActivated; }
    void watchTerminationSignals(SignalHandler handler) override { signalHandler = std::move(handler); }
    void terminate() override { ++terminated; }
    std::unique_ptr<MainWindowView> makeMainWindowView(MainWindowController&) override {
        auto made = std::make_unique<FakeView>();
        view = made.get();
        return made;
    }
};

} // namespace ostrel::testing
