// The real app under Xvfb with a private session bus against a loopback site: the installation count,
// the review window driven by clicks and the keyboard, and the settings page's switches.
#include "gtk/RunningApp.hpp"
#include "gtk/XWindows.hpp"
#include "support/ChildOutput.hpp"
#include "support/ProcessTestSupport.hpp"
#include "support/RawHTTPServer.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using namespace ostrel;
using namespace ostrel::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The maker's site on the loopback host: the installation count answers 201, reviews the statuses the
// test gives, one after the other, and everything else 404.
class Site {
public:
    std::string root() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/"; }
    void answerReviews(std::vector<int> statuses) {
        std::lock_guard lock(mutex_);
        reviewAnswers_ = std::move(statuses);
    }
    std::vector<RawHTTPServer::Request> requests(const std::string& target) const {
        auto all = server_.requests();
        std::erase_if(all, [&](const auto& request) { return request.target != target; });
        return all;
    }

private:
    RawHTTPServer::Reply answer(const std::string& target) {
        std::lock_guard lock(mutex_);
        if (target == "/api/v1/reviews" && !reviewAnswers_.empty()) {
            const int status = reviewAnswers_.front();
            reviewAnswers_.erase(reviewAnswers_.begin());
            return RawHTTPServer::answer(status, "{}");
        }
        return RawHTTPServer::answer(target == "/api/v1/installs" ? 201 : 404, "");
    }

    std::mutex mutex_;
    std::vector<int> reviewAnswers_;
    // Last: it answers from its own threads until it is gone.
    RawHTTPServer server_{[this](const RawHTTPServer::Request& request) { return answer(request.target); }};
};

class DirectAppWindow : public ::testing::Test {
protected:
    // Settings of the test's own; the site services pointed at the loopback site. The wrapper turns them
    // off for every other window test; here they are on.
    Environment environment(Environment extra = {}) const {
        extra.emplace("XDG_CONFIG_HOME", config_.path().string());
        extra.emplace("OSTREL_CODE_SITE_ROOT", site_.root());
        extra.emplace("OSTREL_NO_INSTALL_COUNT", "0");
        return extra;
    }
    // The core of direct-core.mjs, whose page does what OSTREL_TEST_PAGE names.
    Environment withPage(const std::string& steps) const {
        const fs::path core =
            writeScript(folder_.path() / "core",
                        "exec '" OSTREL_NODE "' '" OSTREL_TEST_SOURCE_DIR "/gtk/direct-core.mjs' \"$@\"\n");
        return environment({{"OSTREL_CODE_CORE_BIN", core.string()}, {"OSTREL_TEST_PAGE", steps}});
    }
    std::string settingsText() const {
        return readFile(config_.path() / "app.ostrel.Code" / "settings.json").value_or("");
    }
    nlohmann::json settings() const { return nlohmann::json::parse(settingsText(), nullptr, false); }
    bool settingsHold(const char* key, const nlohmann::json& value) const {
        const auto json = settings();
        return json.is_object() && json.contains(key) && json[key] == value;
    }
    static void quit(RunningApp& app) {
        kill(app.pid(), SIGTERM);
        const auto status = app.waitForExit(60s);
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << app.log();
    }

    TemporaryFolder config_;
    TemporaryFolder folder_;
    Site site_;
};

TEST_F(DirectAppWindow, TheInstallationIsCountedOncePerDay) {
    const auto counted = [this] { return site_.requests("/api/v1/installs").size(); };
    const Environment env = environment({{"OSTREL_CODE_TEST_FIRST_COUNT_DELAY", "0"}});
    {
        RunningApp app(env);
        ASSERT_TRUE(waitUntil([&] { return counted() == 1; }, startTime)) << app.log();
        ASSERT_TRUE(app.waitForLine("ostrel-code: counted this installation for ", 30s)) << app.log();
        ASSERT_TRUE(waitUntil(
            [&] { return settingsText().find("installationCountedDay") != std::string::npos; }, 30s));
        quit(app);
    }
    const auto request = site_.requests("/api/v1/installs").front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(nlohmann::json::parse(request.body).value("platform", ""), "linux");

    // The second start counts at once as well, and finds the day counted.
    RunningApp again(env);
    ASSERT_TRUE(again.waitForLine("ostrel-code: web UI loaded", startTime)) << again.log();
    quit(again);
    EXPECT_EQ(counted(), 1u) << again.log();
}

TEST_F(DirectAppWindow, TheSettingsPagesSwitchesAreStoredAndComeBackInTheStateItReceives) {
    RunningApp app(withPage("switches"));
    constexpr std::string_view got = "core: page got: ";
    const auto states = [&] {
        std::vector<nlohmann::json> found;
        const std::string log = app.log();
        for (std::size_t at = 0; (at = log.find(got, at)) != std::string::npos;) {
            const auto end = log.find('\n', at);
            found.push_back(
                nlohmann::json::parse(log.substr(at + got.size(), end - at - got.size()), nullptr, false));
            at = end;
        }
        return found;
    };
    const auto flags = [](const nlohmann::json& state) {
        return std::make_pair(state.value("count_installation", true), state.value("check_updates", true));
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto all = states();
            return !all.empty() && flags(all.back()) == std::make_pair(false, true);
        },
        startTime))
        << app.log();
    const auto all = states();
    EXPECT_EQ(all.front().value("t", ""), "direct_state");
    EXPECT_EQ(flags(all.front()), std::make_pair(true, true)) << "both switches start on";
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const auto& state) {
        return flags(state) == std::make_pair(false, false);
    })) << app.log();
    EXPECT_TRUE(waitUntil(
        [&] { return settingsHold("countInstallation", false) && settingsHold("checkForUpdates", true); },
        30s))
        << settingsText();
    quit(app);
}

// A text as the app's catalogue for the language has it, beside the app as the app looks for it.
std::string translated(const std::string& language, const std::string& english) {
    const fs::path locales = fs::path(OSTREL_APP_EXECUTABLE).parent_path().parent_path() / "share" / "locale";
    const std::string command = "TEXTDOMAINDIR='" + locales.string() + "' LANGUAGE=" + language +
                                " LC_ALL=C.UTF-8 gettext -d ostrel-code '" + english + "'";
    return ChildOutput::ofCommand(command);
}

// Clicks and types in the review window through the display's own event path; x and y from the window's
// top left corner.
void xdotool(const std::string& arguments) {
    ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

class ReviewWindow : public DirectAppWindow {
protected:
    // Opens the review window, titled as given, from the page, and fills the form: the fourth star, a
    // name, a text; then Return in the name field presses Send Review.
    void openAndSend(RunningApp& app, const std::string& title = "Write a Review") {
        std::optional<WindowID> found;
        ASSERT_TRUE(waitUntil(
            [&] { return (found = x_.windowTitled(app.pid(), title)) && x_.isViewable(*found); }, startTime))
            << "no window titled " << title << "\n"
            << app.log();
        window_ = std::to_string(*found);
        EXPECT_EQ(x_.size(*found).first, 460) << "the form's width";
        // A person clicks once the form shows, not when its window is merely mapped.
        ASSERT_TRUE(x_.waitForStillPicture(*found, 60s));
        click(134, 111); // the fourth star
        click(230, 300); // the review's editor
        xdotool("type --delay 20 'Fast, and it keeps out of my way.'");
        click(230, 180); // the name field
        xdotool("type --delay 20 'Ada Lovelace'");
        xdotool("key Return");
    }
    void click(int x, int y) {
        xdotool("mousemove --window " + window_ + " " + std::to_string(x) + " " + std::to_string(y) +
                " click 1");
    }
    void screenshot(const char* name) {
        saveScreenshot(fs::path(OSTREL_TEST_ARTIFACTS) / (std::string("review-") + name + ".png"));
    }
    std::vector<RawHTTPServer::Request> reviews() const { return site_.requests("/api/v1/reviews"); }

    XWindows x_;
    std::string window_;
};

TEST_F(ReviewWindow, TooManyReviewsKeepsWhatWasTypedForTheNextSend) {
    site_.answerReviews({429, 201});
    RunningApp app(withPage("review"));
    openAndSend(app);
    ASSERT_TRUE(waitUntil([&] { return reviews().size() == 1; }, 60s)) << app.log();
    const auto sent = nlohmann::json::parse(reviews().front().body);
    EXPECT_EQ(sent.value("rating", 0), 4);
    EXPECT_EQ(sent.value("name", ""), "Ada Lovelace");
    EXPECT_EQ(sent.value("text", ""), "Fast, and it keeps out of my way.");
    // For the picture only: the message shows once the answer is in.
    std::this_thread::sleep_for(1s);
    screenshot("too-many");
    EXPECT_FALSE(settingsHold("reviewSent", true));

    xdotool("key Return");
    ASSERT_TRUE(waitUntil([&] { return reviews().size() == 2; }, 60s)) << app.log();
    EXPECT_EQ(reviews().back().body, reviews().front().body) << "nothing typed was lost";
    EXPECT_TRUE(waitUntil([&] { return settingsHold("reviewSent", true); }, 30s)) << settingsText();
    screenshot("sent");
    quit(app);
}

TEST_F(ReviewWindow, AlreadySentCountsAsSentAndTheLanguageChosenLastTimeGoesAlong) {
    site_.answerReviews({409});
    // As the settings page left it in the run before: the shell's language from this start on.
    fs::create_directories(config_.path() / "app.ostrel.Code");
    std::ofstream(config_.path() / "app.ostrel.Code" / "settings.json") << R"({"AppleLanguages": ["el"]})";
    RunningApp app(withPage("review"));
    const std::string greekTitle = translated("el", "Write a Review");
    ASSERT_NE(greekTitle, "Write a Review") << "no Greek catalogue beside the app";
    openAndSend(app, greekTitle);
    EXPECT_TRUE(waitUntil([&] { return settingsHold("reviewSent", true); }, 60s)) << settingsText();
    ASSERT_EQ(reviews().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(reviews().front().body).value("lang", ""), "el");
    std::this_thread::sleep_for(1s); // for the picture only
    screenshot("already-sent");
    quit(app);
}

} // namespace
