/*
 * Records what the app asks of its platform and lets a test decide what happens next, so window,
 * menu, timer and supervisor logic can be driven step by step. Most commands are stored in plain
 * containers or counters, most questions are answered from fields the test sets, and callbacks are
 * kept until the test invokes them. FakeApplication ties the pieces together: it makes the window
 * views and installs the menu, keeping pointers through which the test reaches them. Helpers that
 * need a particular state, such as one live timer or an open alert, throw std::logic_error when it
 * does not hold. FakeSupervisor alone carries its own lock, because a stop can block one thread
 * while another observes and releases it.
 */
#pragma once

#include "app/attention/AttentionNotifier.hpp"
#include "app/attention/Badge.hpp"
#include "app/commands/Application.hpp"
#include "app/core/SupervisorControl.hpp"
#include "app/distribution/DirectServices.hpp"
#include "app/runtime/Alert.hpp"
#include "app/runtime/BlockingCalls.hpp"
#include "app/runtime/Desktop.hpp"
#include "app/runtime/MainThread.hpp"
#include "app/runtime/Timer.hpp"
#include "app/windows/MainWindowView.hpp"
#include "support/MainQueue.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Stand-ins for the platform, for tests of the app's logic without a display.
namespace ostrel::testing {

// The app's main thread as the test's queue: posted tasks run only when the test drains it; posting works
// from any thread.
class QueuedMainThread final : public MainThread {
public:
    void post(std::function<void()> task) override { queue_.post(std::move(task)); }
    std::size_t pending() { return queue_.pending(); }
    // Runs the tasks posted so far, and those they post, in order.
    void drain() { queue_.drain(); }

private:
    MainQueue queue_;
};

// Blocking calls that run only when the test says so, on the test's thread, in the order they came.
class QueuedCalls final : public BlockingCalls {
public:
    void run(std::function<void()> call) override { calls.push_back(std::move(call)); }
    // Runs the calls made so far; calls they make wait for the next runAll().
    void runAll() {
        // The list is taken out before anything runs, because a call may itself use run(), and
        // appending to the vector being walked would invalidate the iteration. With two calls
        // queued where the first queues a third, this pass runs two and leaves one in calls.
        auto pending = std::move(calls);
        // A moved-from vector is valid but its content is unspecified, so it is emptied
        // explicitly.
        calls.clear();
        for (auto& call : pending) {
            call();
        }
    }
    std::vector<std::function<void()>> calls;
};

// Blocking calls that run at once, on the caller's thread.
class InlineCalls final : public BlockingCalls {
public:
    // The work is finished when run() returns, so a result arrives before the caller's next
    // statement, and an exception from the call reaches the caller.
    void run(std::function<void()> call) override { call(); }
};

// Delayed and repeating work that runs when the test fires it.
class FakeTimer final : public Timer {
public:
    std::unique_ptr<Scheduled> after(std::chrono::seconds delay, std::function<void()> task) override {
        return schedule(delay, false, std::move(task));
    }
    std::unique_ptr<Scheduled> repeat(Seconds interval, std::function<void()> tick) override {
        return schedule(interval, true, std::move(tick));
    }

    // The delays of the one-time work not yet run or cancelled, in the order it was scheduled.
    std::vector<std::chrono::seconds> pending() const {
        std::vector<std::chrono::seconds> delays;
        // Repeating entries are left out here; repeating() lists those.
        for (const auto& entry : live(false)) {
            // Entries store Seconds, so the delay is cast back to the whole seconds that after()
            // was given.
            delays.push_back(std::chrono::duration_cast<std::chrono::seconds>(entry->delay));
        }
        return delays;
    }
    // The intervals of the repeating timers still running.
    std::vector<Seconds> repeating() const {
        std::vector<Seconds> intervals;
        for (const auto& entry : live(true)) {
            intervals.push_back(entry->delay);
        }
        return intervals;
    }

    // Runs the one pending piece of one-time work; there must be exactly one.
    void fire() {
        const auto entry = onlyLive(false);
        // Marked before the task runs, so a task that schedules its own successor leaves exactly
        // one live entry, and pending() asked from inside the task no longer lists the running
        // one.
        entry->done = true;
        entry->task();
    }
    // One tick of the one running repeating timer; there must be exactly one.
    void tick() {
        // The entry is not marked done, so the timer stays live for further ticks until its handle
        // is destroyed.
        const auto entry = onlyLive(true);
        const auto task = entry->task; // the tick may drop its own timer
        task();
    }

private:
    // Shared by the timer's list and the handle given to the scheduler; either side sees done
    // change at once.
    struct Entry {
        // The wait before one-time work or the interval of repeating work. It is recorded for the
        // test to read; no clock runs.
        Seconds delay;
        bool repeats;
        std::function<void()> task;
        bool done = false; // cancelled, stopped or run once
    };
    // Ties the scheduled work to the life of the object the caller holds. A caller that discards
    // the result of after() or repeat() cancels the work at once.
    class Handle final : public Scheduled {
    public:
        explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        // Setting the flag again after a one-time run changes nothing. The shared entry also lets
        // a handle outlive the timer that made it.
        ~Handle() override { entry_->done = true; }

    private:
        std::shared_ptr<Entry> entry_;
    };

    // Both kinds of work pass through here and differ just in the repeats flag, which live() later
    // filters on.
    std::unique_ptr<Scheduled> schedule(Seconds delay, bool repeats, std::function<void()> task) {
        auto entry = std::make_shared<Entry>(Entry{delay, repeats, std::move(task)});
        entries_.push_back(entry);
        return std::make_unique<Handle>(entry);
    }
    // Keeps scheduling order, which pending() and repeating() rely on. After after(5s), after(10s)
    // and repeat(1s), with the handle of the first dropped, live(false) holds the 10 s entry and
    // live(true) the 1 s one.
    std::vector<std::shared_ptr<Entry>> live(bool repeats) const {
        std::vector<std::shared_ptr<Entry>> found;
        std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(found),
                     [&](const auto& entry) { return !entry->done && entry->repeats == repeats; });
        return found;
    }
    std::shared_ptr<Entry> onlyLive(bool repeats) const {
        const auto found = live(repeats);
        // Zero or several candidates would make the choice ambiguous, so the test fails here with
        // the number found instead of running an arbitrary task.
        if (found.size() != 1) {
            throw std::logic_error("needs exactly one live timer, found " + std::to_string(found.size()));
        }
        return found.front();
    }

    // Entries stay here after they are done and are skipped by live(), so a task and what it
    // captured last as long as this timer does.
    std::vector<std::shared_ptr<Entry>> entries_;
};

// Records each alert; the test answers the open one.
class FakeAlerts final : public AlertPresenter {
public:
    void show(const Alert& alert, std::function<void(std::size_t)> answered) override {
        // The history keeps answered alerts too; pending_ holds just the callbacks still waiting.
        shown.push_back(alert);
        pending_.push_back(std::move(answered));
    }

    bool isOpen() const { return !pending_.empty(); }

    // Answers the oldest open alert with a button.
    void answer(std::size_t button) {
        if (pending_.empty()) {
            throw std::logic_error("no alert is open");
        }
        // The callback leaves the queue before it is called, because it may show another alert and
        // so append to pending_. It also means isOpen() is already false inside the callback when
        // this was the last open alert.
        auto answered = std::move(pending_.front());
        pending_.erase(pending_.begin());
        answered(button);
    }

    std::vector<Alert> shown;

private:
    std::vector<std::function<void(std::size_t)>> pending_;
};

// A folder picker waiting for the test's answer.
struct FolderPick {
    std::string prompt;
    // The test answers by calling this itself, with a path or with nothing.
    std::function<void(std::optional<std::string>)> done;
};

// The main window as plain fields: the test sets those the app reads back and inspects those the
// app's commands fill.
struct FakeView final : MainWindowView {
    int presented = 0;
    bool shown = true;
    bool active = true;
    bool fullScreen = false;
    int fullScreenRequests = 0;
    std::optional<ScreenRect> windowFrame;
    std::optional<ScreenRect> screenWorkArea;
    std::vector<ScreenRect> placements;
    std::vector<FolderPick> picks;
    // Title and text of each alert.
    std::vector<std::pair<std::string, std::string>> alerts;
    // Empty until the app first sets it, so a test can tell an untouched status from one that was
    // hidden.
    std::optional<bool> statusVisible;
    int focused = 0;
    std::vector<std::string> loads;
    int reloads = 0;
    std::optional<URL> url;
    // Each script with its completion callback, which the view leaves for the test to call with
    // the outcome.
    std::vector<std::pair<std::string, std::function<void(bool)>>> scripts;
    std::optional<double> zoomFactor;

    void present() override { ++presented; }
    bool isVisible() const override { return shown; }
    bool isActive() const override { return active; }
    bool isFullScreen() const override { return fullScreen; }
    // Counts the request and leaves fullScreen as it is, since the change is due later; the test
    // sets the field when the window should have got there. setFullScreen() changes it at once.
    void enterFullScreenSoon() override { ++fullScreenRequests; }
    void setFullScreen(bool value) override { fullScreen = value; }
    std::optional<ScreenRect> frame() const override { return windowFrame; }
    std::optional<ScreenRect> workArea() const override { return screenWorkArea; }
    void place(const ScreenRect& frame) override { placements.push_back(frame); }
    void setStatusVisible(bool visible) override { statusVisible = visible; }
    void focusPage() override { ++focused; }
    // The address is recorded but url stays unchanged, so pageURL() reports a new page only after
    // the test sets it.
    void load(const URL& address) override { loads.push_back(address.text()); }
    void reloadPage() override { ++reloads; }
    std::optional<URL> pageURL() const override { return url; }
    void evaluate(const std::string& script, std::function<void(bool)> done) override {
        scripts.emplace_back(script, std::move(done));
    }
    // Reads as 1.0 until a zoom is set, while zoomFactor stays empty so a test can see that
    // nothing was set.
    double zoom() const override { return zoomFactor.value_or(1.0); }
    void setZoom(double value) override { zoomFactor = value; }
    void pickFolder(const std::string& prompt,
                    std::function<void(std::optional<std::string>)> done) override {
        picks.push_back({prompt, std::move(done)});
    }
    void showAlert(const std::string& title, const std::string& text) override {
        alerts.emplace_back(title, text);
    }
};

// The settings window, which differs from FakeView in two ways: closing calls back into its
// controller, and text evaluation is answered immediately.
struct FakeSettingsView final : SettingsWindowView {
    explicit FakeSettingsView(SettingsWindowController& owner) : controller(owner) {}

    // Held by reference for close(), so the controller must still exist whenever the window is
    // closed.
    SettingsWindowController& controller;
    int presented = 0;
    int closed = 0;
    std::optional<ScreenRect> placed;
    std::vector<std::string> loads;
    int reloads = 0;
    int stops = 0;
    int focused = 0;
    std::vector<std::string> scripts;
    std::vector<FolderPick> picks;
    bool visible = true;
    std::string windowTitle = "Code Settings";
    // What evaluateForText gives, whatever the expression; textSequence, when set, answers instead.
    std::optional<std::string> textValue;
    // Called afresh for each evaluation, so it can give a different answer every time, for example
    // to follow a page that is polled.
    std::function<std::optional<std::string>()> textSequence;

    void present() override { ++presented; }
    // As the toolkit does, the window reports its close from inside the call.
    void close() override {
        // Counted before the controller hears of it, and no member is touched afterwards, so the
        // controller may let go of this view inside windowClosed().
        ++closed;
        controller.windowClosed();
    }
    void place(const ScreenRect& frame) override { placed = frame; }
    void load(const URL& url) override { loads.push_back(url.text()); }
    void reloadPage() override { ++reloads; }
    void stopLoading() override { ++stops; }
    void focusPage() override { ++focused; }
    void evaluate(const std::string& script) override { scripts.push_back(script); }
    void evaluateForText(const std::string& expression,
                         std::function<void(std::optional<std::string>)> done) override {
        // Goes into the same list as evaluate(), which keeps the order of both kinds of script
        // visible.
        scripts.push_back(expression);
        // The callback runs before this method returns, so the caller must be ready for its answer
        // inside the call. With textSequence unset and textValue "a", done receives "a"; with both
        // unset it receives nothing.
        done(textSequence ? textSequence() : textValue);
    }
    bool isVisible() const override { return visible; }
    std::string title() const override { return windowTitle; }
    void pickFolder(const std::string& prompt,
                    std::function<void(std::optional<std::string>)> done) override {
        picks.push_back({prompt, std::move(done)});
    }
};

// Keeps what would have left the app in three separate lists; order is kept within a list, not
// between them.
struct FakeDesktop final : Desktop {
    std::vector<std::string> opened;
    std::vector<std::string> foldersOpened;
    std::vector<std::string> copied;
    void open(const URL& url) override { opened.push_back(url.text()); }
    void openFolder(const URL& url) override { foldersOpened.push_back(url.text()); }
    void copyText(const std::string& text) override { copied.push_back(text); }
};

// The menu bar's actions as the app's parts bind them and push their state; the test chooses items.
struct FakeMenu final : MenuActions {
    std::map<MenuCommand, std::function<void()>> handlers;
    std::map<MenuCommand, bool> enabled;
    std::map<MenuCommand, std::string> titles;

    void bind(MenuCommand command, std::function<void()> handler) override {
        // Commands that the menu table assigns to another handler are refused, so a wrong binding
        // fails at the moment it is made.
        if (MainMenu::item(command).handler != MainMenu::Handler::app) {
            throw std::logic_error("the toolkit's command bound: " + name(command));
        }
        // emplace() does not replace an existing entry, so a second binding is reported instead of
        // silently taking over the command.
        if (!handlers.emplace(command, std::move(handler)).second) {
            throw std::logic_error("bound twice: " + name(command));
        }
    }
    // The check runs before the map is indexed, so a refused command leaves no entry behind. Just
    // the latest value per command is kept.
    void setEnabled(MenuCommand command, bool value) override { enabled[validated(command)] = value; }
    void setTitle(MenuCommand command, const char* englishTitle) override {
        titles[validated(command)] = englishTitle;
    }
    // As a person choosing the item: its handler runs.
    void choose(MenuCommand command) {
        const auto found = handlers.find(command);
        if (found == handlers.end()) {
            throw std::logic_error("chose an unbound command: " + name(command));
        }
        // The enabled map is not consulted, so a test about an unavailable item must look at
        // enabled itself.
        found->second();
    }
    std::set<MenuCommand> bound() const {
        std::set<MenuCommand> commands;
        for (const auto& entry : handlers) {
            commands.insert(entry.first);
        }
        return commands;
    }

private:
    static std::string name(MenuCommand command) { return std::string(MainMenu::item(command).action); }
    // Only the items the table marks as following the app's state have a state pushed.
    static MenuCommand validated(MenuCommand command) {
        if (!MainMenu::item(command).validated) {
            throw std::logic_error("state pushed for an item that has none: " + name(command));
        }
        // Handing the command back lets the check sit inside the map index in setEnabled() and
        // setTitle().
        return command;
    }
};

// Records what the app asks of the direct-distribution services.
struct FakeDirectServices final : DirectServices {
    // Stored for the test to call when it wants the app to notice a change; setting directState
    // alone notifies nobody.
    std::function<void()> onChange;
    std::optional<DirectState> directState;
    std::vector<std::string> calls;

    void setOnChange(std::function<void()> handler) override { onChange = std::move(handler); }
    // The order of calls is written into the record: starting before a handler is set gives a
    // different string, so a comparison with the expected calls fails.
    void start() override { calls.push_back(onChange ? "start" : "start before onChange"); }
    std::optional<DirectState> state() override { return directState; }
    void set(std::optional<bool> count, std::optional<bool> check) override {
        // For example, set(true, std::nullopt) records "set on -", and set(false, true) records
        // "set off on".
        calls.push_back("set " + flag(count) + " " + flag(check));
    }
    void setLanguage(const std::string& code) override { calls.push_back("language " + code); }
    void checkForUpdates(CheckOrigin origin) override {
        calls.push_back(origin == CheckOrigin::menu ? "check menu" : "check settings");
    }
    void installUpdate() override { calls.push_back("install update"); }
    void writeReview() override { calls.push_back("write review"); }
    // The commands DirectApp binds, each recording its action's name.
    void bindMenu(MenuActions& menu) override {
        for (const auto command :
             {MenuCommand::showUpdateAvailable, MenuCommand::checkForUpdates, MenuCommand::writeReview,
              MenuCommand::suggestFeature, MenuCommand::openHelp, MenuCommand::openWhatsNew,
              MenuCommand::reviewOnWeb, MenuCommand::buyCoffee, MenuCommand::contactSupport}) {
            // Binding goes through the given menu, so with FakeMenu its checks for ownership and
            // double binding apply here too.
            menu.bind(command,
                      [this, command] { calls.push_back(std::string(MainMenu::item(command).action)); });
        }
    }

private:
    // Three outcomes from an optional flag: a dash marks an absent value, which must stay distinct
    // from an explicit false.
    static std::string flag(std::optional<bool> value) { return value ? (*value ? "on" : "off") : "-"; }
};

struct FakeBadge final : Badge {
    // The count shown, or nothing when cleared; every change in order.
    std::vector<std::optional<int>> changes;
    void show(int count) override { changes.emplace_back(count); }
    void clear() override { changes.emplace_back(std::nullopt); }
    // Gives nothing both before the first change and after a clear; changes tells them apart.
    // After show(3) and clear(), changes holds 3 and an empty value, and this returns the empty
    // one.
    std::optional<int> shown() const { return changes.empty() ? std::nullopt : changes.back(); }
};

// Keeps the latest settings pushed to the notifier, and the full list of messages passed on to it.
struct FakeNotifier final : AttentionNotifier {
    std::optional<CoreClient> client;
    // Counts removals as well as replacements, which shows repeated calls that leave client
    // looking the same.
    int clientsSet = 0;
    // Empty until first set, as is active, so "not told yet" differs from false.
    std::optional<bool> polling;
    std::optional<bool> active;
    std::vector<CoreMessage::Notify> notified;

    void setClient(std::optional<CoreClient> value) override {
        client = std::move(value);
        ++clientsSet;
    }
    void setPollingEnabled(bool enabled) override { polling = enabled; }
    void setAppActive(bool value) override { active = value; }
    void coreNotify(const CoreMessage::Notify& message) override { notified.push_back(message); }
};

// Records the delegate's calls in order ("start", "stop"); a stop can be held until the test lets it go.
class FakeSupervisor final : public SupervisorControl {
public:
    // The test calls these three handlers to play the supervisor reporting a state, a log line or
    // a message.
    CoreSupervisor::StateHandler onState;
    CoreSupervisor::LogHandler onLog;
    CoreSupervisor::MessageHandler onMessage;

    void setHandlers(CoreSupervisor::StateHandler state, CoreSupervisor::LogHandler log,
                     CoreSupervisor::MessageHandler message) override {
        onState = std::move(state);
        onLog = std::move(log);
        onMessage = std::move(message);
    }
    std::vector<std::string> logLines;

    void start() override { record("start"); }
    std::vector<std::string> recentLog() override { return logLines; }
    void stop() override {
        std::unique_lock lock(mutex_);
        // Recorded and announced before the wait, so waitForCalls() can confirm that a held stop
        // has begun while it is still blocked.
        calls_.push_back("stop");
        changed_.notify_all();
        // Returns at once unless stops are held. The wait gives up the mutex while blocked, which
        // lets other threads read calls() or release the stop; the release must come from a thread
        // other than the blocked one.
        changed_.wait(lock, [this] { return !holdStops_; });
    }

    void holdStops() {
        std::lock_guard lock(mutex_);
        holdStops_ = true;
    }
    void releaseStops() {
        // Frees all the stops now waiting, and later ones pass straight through until holdStops()
        // is called again.
        std::lock_guard lock(mutex_);
        holdStops_ = false;
        changed_.notify_all();
    }
    void waitForCalls(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Counts calls since construction, not since this wait began: after one start and one
        // stop, waitForCalls(2) returns immediately. There is no timeout, so a call that does not
        // come blocks the test.
        changed_.wait(lock, [&] { return calls_.size() >= count; });
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        // A copy made under the lock, so the test can examine it while other threads go on
        // recording.
        return calls_;
    }

private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        // Wakes a test blocked in waitForCalls().
        changed_.notify_all();
    }

    // Guards calls_ and holdStops_. The handlers and logLines are outside it, so set them before
    // other threads use them.
    std::mutex mutex_;
    // Serves two conditions, a new call and the release of stops. Every change notifies all
    // waiters, since waking just one could pick a thread waiting for the other condition.
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    bool holdStops_ = false;
};

// The entry point the app's start-up and shutdown logic talks to; it also acts as the factory for
// the window views.
struct FakeApplication final : Application {
    std::optional<OtherInstance> other;
    bool inFront = true;
    int otherActivated = 0;
    // Kept for the test to call as if a signal had come; no real signal handling is installed.
    SignalHandler signalHandler;
    int terminated = 0;
    // Does not own the window: it points at the last one made and is valid only while the receiver
    // of that window keeps it. settingsView follows the same rule.
    FakeView* view = nullptr;
    FakeSettingsView* settingsView = nullptr;
    int settingsViewsMade = 0;
    std::vector<MainMenu::Menu> menus;
    // Whether the main window existed when the menu bar was installed.
    bool windowBeforeMenu = false;
    FakeMenu menu;
    std::vector<FolderPick> picks;
    std::vector<std::pair<std::string, std::string>> abouts;

    std::optional<OtherInstance> otherInstance() override { return other; }
    void activateOtherInstance() override { ++otherActivated; }
    void watchTerminationSignals(SignalHandler handler) override { signalHandler = std::move(handler); }
    // Just counts, so control returns to the caller and the test can check what happens after the
    // request.
    void terminate() override { ++terminated; }
    bool isInFront() const override { return inFront; }
    std::unique_ptr<MainWindowView> makeMainWindowView(MainWindowController&) override {
        auto made = std::make_unique<FakeView>();
        // Taken before ownership passes to the caller; moving the unique_ptr does not move the
        // view, so the address stays right.
        view = made.get();
        return made;
    }
    std::unique_ptr<SettingsWindowView>
    makeSettingsWindowView(SettingsWindowController& controller) override {
        auto made = std::make_unique<FakeSettingsView>(controller);
        settingsView = made.get();
        ++settingsViewsMade;
        return made;
    }
    MenuActions& installMenuBar(const std::vector<MainMenu::Menu>& bar) override {
        menus = bar;
        // Must be noted at this moment, because view may be set later and the order could no
        // longer be told.
        windowBeforeMenu = view != nullptr;
        // Drops handlers, states and titles from an earlier installation, so binding the same
        // commands again does not throw. The object stays the same, so references returned before
        // still refer to it.
        menu = {};
        return menu;
    }
    void pickFolder(const std::string& prompt,
                    std::function<void(std::optional<std::string>)> done) override {
        picks.push_back({prompt, std::move(done)});
    }
    void showAbout(const std::string& name, const std::string& version) override {
        abouts.emplace_back(name, version);
    }
};

} // namespace ostrel::testing
