/*
 * Drives the running app through a fixed list of checks on its page, core, keys, menu, settings
 * window and navigation, logs the verdicts and then quits. make() hooks the main window's page
 * load, and the first load starts run() after a pause. run() is a coroutine on the main thread: it
 * awaits Answers, whose callbacks may come from another thread but resume it through a posted
 * task. Those tasks hold the test weakly, so a run whose test is gone stops at its next answer.
 * failures_ counts the failed checks, and finish() turns it into the final line.
 */
#include "app/selftest/SelfTest.hpp"

#include "app/runtime/ShellLog.hpp"
#include "app/windows/SettingsWindowController.hpp"
#include "base/Localized.hpp"

#include <algorithm>
#include <coroutine>
#include <exception>
#include <utility>

namespace ostrel {

using namespace std::chrono_literals;

// The run as one coroutine, so that it reads as the sequence it is. It starts at once and its frame
// ends with it; an awaited answer that comes after the test has finished (or is gone) ends it instead.
class SelfTest::Run {
public:
    // Run keeps no handle, so the caller can drop it: the frame frees itself at the end or is
    // destroyed by an Answer. An exception leaving the body ends the process, which is why script
    // results are checked for their type before they are converted.
    struct promise_type {
        Run get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

// Awaits a value that start() delivers through its callback. The coroutine always resumes from a job of
// its own on the main thread, never inside the call that delivers, so that an answer given at once
// nests nothing.
template <class T>
class SelfTest::Answer {
public:
    using Start = std::function<void(std::function<void(T)> deliver)>;

    Answer(SelfTest& test, Start start) : test_(test), start_(std::move(start)) {}

    bool await_ready() const noexcept { return false; }
    // start must deliver exactly once: without an answer the run stays suspended, and a second one
    // would use a frame that may be gone. The callback may write value_ through this because the
    // Answer lives in the suspended frame, which only the posted task resumes or destroys.
    void await_suspend(std::coroutine_handle<> handle) {
        start_(
            [this, handle, weak = test_.weak_from_this(), mainThread = test_.services_.mainThread](T value) {
                value_ = std::move(value);
                mainThread->post([handle, weak] {
                    // The strong reference lasts until resume() returns, so the test stays alive
                    // while the run works between two awaits.
                    const auto test = weak.lock();
                    if (test && !test->finished_) {
                        handle.resume();
                    } else {
                        handle.destroy();
                    }
                });
            });
    }
    T await_resume() { return std::move(*value_); }

private:
    SelfTest& test_;
    Start start_;
    std::optional<T> value_;
};

namespace {

// An address on an outside site: the page must not be able to go there.
constexpr const char* outsideAddress = "https://example.com/";

// Scripts are function bodies whose return value comes back as JSON. Here the children of #app are
// counted, or those of the body when there is no #app.
constexpr const char* probeScript =
    "return { children: document.querySelector('#app')?.childElementCount ?? "
    "document.body.childElementCount,\n"
    "         host: location.host, search: location.search, title: document.title,\n"
    "         adapter: typeof window.__ostrelShell };";
// Ctrl is the primary modifier here: it is what the page sees for the app's shortcuts.
constexpr const char* keyRecorderScript =
    "window.__selftestKeys = [];\n"
    "addEventListener('keydown', (e) => { if (e.ctrlKey) window.__selftestKeys.push(e.key); }, true);\n"
    "return true;";
constexpr const char* escapeScript =
    "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true;";
constexpr const char* seenKeysScript = "return window.__selftestKeys;";
// The text is 13 characters long (8 + 1 + 4), the number that the Select All check expects.
constexpr const char* textAreaScript =
    "const t = document.createElement('textarea'); t.id = '__selftest'; t.value = 'selftest text';\n"
    "document.body.appendChild(t); t.focus(); return true;";
constexpr const char* selectionScript = "const t = document.getElementById('__selftest'); const n = "
                                        "t.selectionEnd - t.selectionStart; t.remove(); return n;";
// Takes the button's centre in page coordinates: left 10 and width 20 give x 20. hit is true when
// the topmost element there is the button or something inside it, such as an icon.
constexpr const char* settingsButtonScript =
    "const b = document.querySelector('button[aria-label=\"Settings\"]');\n"
    "if (!b) return { found: false };\n"
    "const r = b.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;\n"
    "const el = document.elementFromPoint(x, y);\n"
    "const cs = getComputedStyle(b);\n"
    "return { found: true, x, y, hit: el === b || b.contains(el), top: el ? el.tagName + '.' + el.className "
    ": "
    "'none',\n"
    "         pe: cs.pointerEvents, region: cs.getPropertyValue('app-region') || "
    "cs.getPropertyValue('-webkit-app-region') || '',\n"
    "         bodyPe: getComputedStyle(document.body).pointerEvents, inert: document.body.inert === true,\n"
    "         shell: document.documentElement.dataset.shell || '', vh: innerHeight };";
constexpr const char* fileDropScript =
    "try {\n"
    "  const dt = new DataTransfer(); dt.items.add(new File(['x'], 'x.txt', { type: 'text/plain' }));\n"
    "  const e = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });\n"
    "  document.body.dispatchEvent(e); return e.defaultPrevented;\n"
    "} catch (err) { return String(err); }";

std::string navigationScript(const std::string& address) {
    return "location.href = '" + address + "'; return true;";
}

// The keys the page must see with Ctrl held: the keysym pressed, the key the page reports, its label.
struct PrimaryKey {
    const char* keysym;
    const char* pageKey;
    const char* label;
};
constexpr PrimaryKey primaryKeys[] = {
    {"k", "k", "K"},
    {"period", ".", "."},
    {"Return", "Enter", "Return"},
};

// The pointer leads into object and is valid only while that lives, so callers keep the JSON in a
// named variable.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::string text(const nlohmann::json& object, const char* name, std::string missing = "") {
    const auto* value = member(object, name);
    return value && value->is_string() ? value->get<std::string>() : missing;
}

std::optional<long long> integer(const std::optional<nlohmann::json>& value) {
    if (value && value->is_number()) {
        // Goes through double because a script's number may arrive as 13 or as 13.0; a fraction is
        // cut off.
        return static_cast<long long>(value->get<double>());
    }
    return std::nullopt;
}

// A script's value when it is a text; empty otherwise.
std::string textValue(const std::optional<nlohmann::json>& value) {
    return value && value->is_string() ? value->get<std::string>() : "";
}

// A text as it is, anything else as JSON.
std::string textForm(const std::optional<nlohmann::json>& value) {
    if (!value) {
        return "nothing";
    }
    return value->is_string() ? value->get<std::string>() : value->dump();
}

std::string listForm(const std::vector<std::string>& entries) {
    std::string list = "[";
    for (std::size_t index = 0; index < entries.size(); ++index) {
        list += (index ? ", \"" : "\"") + entries[index] + "\"";
    }
    return list + "]";
}

std::string yesNo(bool value) {
    return value ? "true" : "false";
}

} // namespace

std::shared_ptr<SelfTest> SelfTest::make(std::weak_ptr<PageWindows> windows, Services services) {
    // The hook is set here and not in the constructor, because weak_from_this() is empty until a
    // shared_ptr owns the object. It holds the test weakly, so the window does not keep it alive;
    // without windows no hook is set and no page load starts the test.
    std::shared_ptr<SelfTest> test(new SelfTest(std::move(windows), std::move(services)));
    if (const auto subject = test->windows_.lock()) {
        subject->mainWindow().setOnPageLoaded([weak = test->weak_from_this()](const std::optional<URL>&) {
            if (const auto self = weak.lock()) {
                self->pageLoaded();
            }
        });
    }
    return test;
}

SelfTest::SelfTest(std::weak_ptr<PageWindows> windows, Services services)
    : windows_(std::move(windows)), services_(std::move(services)) {}

void SelfTest::log(bool passed, const std::string& text) {
    if (!passed) {
        ++failures_;
    }
    ShellLog::info(std::string("selftest: ") + (passed ? "ok" : "FAIL") + " " + text);
}

void SelfTest::info(const std::string& text) {
    ShellLog::info("selftest: info " + text);
}

void SelfTest::finish() {
    if (finished_) {
        return;
    }
    // From here on an answer still on its way destroys the run instead of resuming it.
    finished_ = true;
    ShellLog::info(failures_ == 0 ? std::string("selftest: PASSED, quitting")
                                  : "selftest: FAILED (" + std::to_string(failures_) + "), quitting");
    services_.driver->after(0.3s, [weak = weak_from_this()] {
        if (const auto self = weak.lock(); self && !self->windows_.expired()) {
            self->services_.application.terminate();
        }
    });
}

void SelfTest::pageLoaded() {
    // Reloads after the first load change nothing: the test runs once.
    if (started_) {
        return;
    }
    // Set before the pause, so that a second load within the 1.5 seconds does not start a second
    // run.
    started_ = true;
    services_.driver->after(1.5s, [weak = weak_from_this()] {
        if (const auto self = weak.lock(); self && !self->finished_) {
            self->run();
        }
    });
}

SelfTest::Answer<bool> SelfTest::wait(SelfTestDriver::Seconds delay) {
    // The delivered true carries no meaning; awaiting it only lets the event loop run for the
    // delay. A plain driver pointer is enough, since this function is called at the await itself,
    // while the test is alive.
    return {*this, [driver = services_.driver.get(), delay](std::function<void(bool)> deliver) {
                driver->after(delay, [deliver = std::move(deliver)] { deliver(true); });
            }};
}

SelfTest::Answer<std::optional<nlohmann::json>> SelfTest::script(std::string body) {
    return {*this, [driver = services_.driver.get(), body = std::move(body)](auto deliver) {
                driver->runScript(body, std::move(deliver));
            }};
}

SelfTest::Answer<std::optional<std::string>> SelfTest::settingsText(std::string expression) {
    return {*this, [windows = windows_, expression = std::move(expression)](auto deliver) {
                // Looked up at the moment of the await. A closed window answers with nothing at
                // once, which is allowed because an Answer never resumes the run inside the call
                // that delivers.
                const auto subject = windows.lock();
                auto* settings = subject ? subject->settingsWindow() : nullptr;
                if (!settings) {
                    deliver(std::nullopt);
                    return;
                }
                settings->view().evaluateForText(expression, std::move(deliver));
            }};
}

SelfTest::Answer<bool> SelfTest::healthy(CoreClient client) {
    return {*this,
            [client = std::move(client), calls = services_.blockingCalls](std::function<void(bool)> deliver) {
                // The request blocks, so it leaves the main thread with its own copy of the
                // client. An exception counts as unhealthy, and so does a reply without a version
                // member.
                calls->run([client, deliver = std::move(deliver)] {
                    try {
                        const auto health = client.health();
                        deliver(health.is_object() && health.contains("version"));
                    } catch (const std::exception&) {
                        deliver(false);
                    }
                });
            }};
}

// A failed check is logged and the run goes on, so that one run can report several failures. The
// windows are locked anew where they are needed and not held across an await, since they may close
// in between.
SelfTest::Run SelfTest::run() {
    auto& driver = *services_.driver;
    {
        if (windows_.expired()) {
            co_return;
        }
    }
    const auto noInput = driver.inputUnavailable();
    // Counts as one failure; the key and mouse steps below are then left out, and Select All is
    // given directly instead of through the menu.
    if (noInput) {
        log(false, "synthesised keys and clicks cannot reach the window: " + *noInput);
    }

    // The page.
    const auto probed = co_await script(probeScript);
    // Anything but an object becomes an empty one, so that the lookups below fall back to their
    // defaults instead of throwing: children is 0 and host is empty.
    const nlohmann::json probe = probed && probed->is_object() ? *probed : nlohmann::json::object();
    const auto* childCount = member(probe, "children");
    const long long children =
        childCount && childCount->is_number() ? static_cast<long long>(childCount->get<double>()) : 0;
    const std::string title = text(probe, "title");
    const std::string host = text(probe, "host");
    const std::string search = text(probe, "search");
    log(children >= 1,
        "page rendered (" + std::to_string(children) + " top elements, title \"" + title + "\")");
    log(host.starts_with("127.0.0.1:"), "page origin is the local listener (" + host + ")");
    log(search.find("token") == std::string::npos, "the token is not in the page address");
    info("page shell adapter: " + text(probe, "adapter", "?"));
    log(driver.pageHasFocus(), "the web view has the window's keyboard focus");

    // The core.
    std::optional<CoreClient> client;
    if (const auto subject = windows_.lock()) {
        client = subject->client();
    }
    if (client) {
        log(co_await healthy(*client), "GET /api/health with the token");
    } else {
        log(false, "no core client");
    }

    // Ctrl keys.
    if (!noInput) {
        // The recorder must be in place before the first key, and the window in front so that the
        // synthesised keys reach it.
        co_await script(keyRecorderScript);
        driver.bringToFront();
        for (const auto& key : primaryKeys) {
            driver.pressPrimaryKey(key.keysym);
            co_await wait(0.15s);
        }
        co_await script(escapeScript);
        co_await wait(0.3s);
        const auto recorded = co_await script(seenKeysScript);
        std::vector<std::string> seen;
        if (recorded && recorded->is_array()) {
            for (const auto& entry : *recorded) {
                if (entry.is_string()) {
                    seen.push_back(entry.get<std::string>());
                }
            }
        }
        // Only presence counts, not order or repeats. A missing or malformed list leaves seen
        // empty, and then each of these keys fails.
        for (const auto& key : primaryKeys) {
            log(std::find(seen.begin(), seen.end(), key.pageKey) != seen.end(),
                std::string("Cmd+") + key.label + " reaches the page (seen: " + listForm(seen) + ")");
        }
    }

    // Select All.
    co_await script(textAreaScript);
    const bool windowKey = driver.mainWindowActive();
    info("app active " + yesNo(driver.appActive()) + ", window key " + yesNo(windowKey));
    // Going through the menu needs an active window and working input; otherwise the command is
    // given directly, and the check still measures what was selected in the page.
    if (windowKey && !noInput) {
        // Through the menu as a person chooses it: Edit opened with the mouse, then its item clicked.
        if (!driver.clickMenu(localized("Edit"))) {
            info("the menu bar shows no Edit menu");
        }
        co_await wait(0.5s);
        const auto& selectAll = MainMenu::item(MainMenu::Command::selectAll);
        if (!driver.clickMenu(MainMenu::localizedTitle(selectAll.command, selectAll.title))) {
            info("the Edit menu shows no Select All");
        }
        co_await wait(0.5s);
    } else {
        driver.selectAllInPage();
    }
    co_await wait(0.2s);
    const auto selected = integer(co_await script(selectionScript));
    // A script that returned no number shows as -1, while an empty selection shows as 0; both
    // fail.
    log(selected == 13, "Edit > Select All reaches the page (" + std::to_string(selected.value_or(-1)) +
                            " characters selected)");

    // The Settings button.
    const auto button = co_await script(settingsButtonScript);
    const nlohmann::json found = button && button->is_object() ? *button : nlohmann::json::object();
    info("settings button " + found.dump());
    const auto* hit = member(found, "hit");
    // A page without the button has neither hit nor x and y: this check fails and the click steps
    // below are skipped.
    log(hit && hit->is_boolean() && hit->get<bool>(),
        "nothing lies over the Settings button (top element: " + text(found, "top", "?") + ")");
    const auto* x = member(found, "x");
    const auto* y = member(found, "y");
    if (x && y && x->is_number() && y->is_number()) {
        const auto point = driver.windowPoint(x->get<double>(), y->get<double>());
        if (!noInput) {
            driver.mouseDown(point);
            co_await wait(0.08s);
            driver.mouseUp(point);
            co_await wait(0.08s);
            co_await wait(0.8s);
            // Looked up anew at each use, because the window may close during an await.
            const auto settingsWindow = [this]() -> SettingsWindowController* {
                const auto subject = windows_.lock();
                return subject ? subject->settingsWindow() : nullptr;
            };
            const bool opened = settingsWindow() && settingsWindow()->view().isVisible();
            // The click's result counts only while the app is active; otherwise it is just
            // reported.
            if (driver.appActive()) {
                log(opened, "a mouse click on Settings opens the settings window");
            } else {
                info("mouse click while inactive opened the settings window: " + yesNo(opened));
            }
            if (opened) {
                co_await wait(1.5s);
                auto path = co_await settingsText("location.pathname");
                // On a busy machine the settings page may still be on its way: give it a few more seconds.
                for (int retry = 0; retry < 20 && path != "/settings" && settingsWindow(); ++retry) {
                    co_await wait(0.25s);
                    path = co_await settingsText("location.pathname");
                }
                log(path == "/settings",
                    "the settings window shows /settings (" + path.value_or("nothing") + ")");
                const std::string windowTitle = settingsWindow() ? settingsWindow()->view().title() : "";
                log(settingsWindow() && windowTitle == SettingsWindowController::title(),
                    "the settings window is titled \"" + windowTitle + "\"");
                if (const auto subject = windows_.lock()) {
                    subject->closeSettingsWindow();
                }
            }
        }
        // The script above sees only elements of the page; this looks at the window's own views,
        // so that something lying over the web view shows up here.
        const auto under = driver.hitTest(point);
        log(under.inPage, "the web view is the AppKit view under a click on Settings");
        std::vector<std::string> overlay;
        for (const auto& child : under.contentChildren) {
            overlay.push_back(child.typeName + " hidden=" + yesNo(child.hidden));
        }
        info("AppKit view under the click: " + under.typeName.value_or("none") +
             "; overlay views: " + listForm(overlay));
        co_await script(escapeScript);
        co_await wait(0.3s);
    }

    // Navigations away.
    co_await script(navigationScript(outsideAddress));
    // The script only starts the navigation, so the pause gives it time to succeed; a page that
    // had left would report another host.
    co_await wait(0.8s);
    const std::string host2 = textValue(co_await script("return location.host;"));
    log(host2 == host, "navigation to another host is blocked (still on " + host2 + ")");
    co_await script(navigationScript("file:///etc/hosts"));
    co_await wait(0.8s);
    const std::string origin = textValue(co_await script("return location.protocol + '//' + location.host;"));
    log(origin == "http://" + host, "navigation to a file is blocked (still on " + origin + ")");

    info("a file drop outside the chat is cancelled by the page: " +
         textForm(co_await script(fileDropScript)));
    finish();
}

} // namespace ostrel
