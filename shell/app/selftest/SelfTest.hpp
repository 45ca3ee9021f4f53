#pragma once

#include "app/commands/Application.hpp"
#include "app/commands/PageWindows.hpp"
#include "app/runtime/BlockingCalls.hpp"
#include "app/runtime/MainThread.hpp"
#include "app/selftest/SelfTestDriver.hpp"
#include "client/CoreClient.hpp"

#include <memory>
#include <string>

namespace ostrel {

// The app's test of itself, when OSTREL_CODE_SELFTEST is "1": once the core's web UI has loaded, it
// drives the real window, web view and page through fixed checks (the page, its origin and address, the
// keyboard focus, the core's health, Ctrl keys and Select All reaching the page, a real click on the
// page's Settings button, navigations away being blocked), writes one "selftest: " line per check
// through the shell log, then the verdict, and quits. The verdict is the last line, not the exit status.
// Main thread only; does nothing once the app it drives is gone.
class SelfTest : public std::enable_shared_from_this<SelfTest> {
public:
    struct Services {
        std::unique_ptr<SelfTestDriver> driver;
        Application& application;
        std::shared_ptr<MainThread> mainThread;
        std::shared_ptr<BlockingCalls> blockingCalls;
    };

    // Becomes the main window's page-loaded handler, in place of any other.
    static std::shared_ptr<SelfTest> make(std::weak_ptr<PageWindows> windows, Services services);

    SelfTest(const SelfTest&) = delete;
    SelfTest& operator=(const SelfTest&) = delete;

    // "selftest: ok " or "selftest: FAIL " and the check's text; a failure counts.
    void log(bool passed, const std::string& text);
    // "selftest: info " and the text; never a failure.
    void info(const std::string& text);
    // Writes the verdict and quits 0.3 seconds later. Only the first call does anything: a run under way
    // stops at its next step.
    void finish();

private:
    class Run;
    template <class T>
    class Answer;

    SelfTest(std::weak_ptr<PageWindows> windows, Services services);

    void pageLoaded();
    Run run();
    // What the coroutine awaits: a delay, a script's value, the core's health.
    Answer<bool> wait(SelfTestDriver::Seconds delay);
    Answer<std::optional<nlohmann::json>> script(std::string body);
    Answer<std::optional<std::string>> settingsText(std::string expression);
    Answer<bool> healthy(CoreClient client);

    std::weak_ptr<PageWindows> windows_;
    Services services_;
    bool started_ = false;
    bool finished_ = false;
    int failures_ = 0;
};

} // namespace ostrel
