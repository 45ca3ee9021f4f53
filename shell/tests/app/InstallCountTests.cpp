/*
 * Checks that an installation is counted at most once per UTC day, and when that count is
 * scheduled, held back or tried again. A test calls sendIfDue itself or fires the fake timer; the
 * request then waits in the fake site until deliver() sends it and brings back the answer, after
 * which the counted day is in the settings store. That stored day decides whether the next count
 * is due, so tests that loop over cases either reset it or build on it. The remaining tests cover
 * the installation number and the first delay.
 */
#include "AppFakes.hpp"
#include "FakeSite.hpp"
#include "app/distribution/InstallCount.hpp"
#include "settings/SettingsKey.hpp"
#include "site/InstallPing.hpp"
#include "support/CapturedStandardError.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace ostrel;
using namespace ostrel::testing;
using namespace std::chrono;

namespace {

// sys_days counts from midnight UTC, so the machine's time zone has no effect on these times.
system_clock::time_point utc(int y, unsigned m, unsigned d, hours h = 0h, minutes min = 0min) {
    return sys_days{year{y} / month{m} / day{d}} + h + min;
}

const std::string machine = "4c4c4544004e3510804bb4c04f4e4d32";

class InstallCountTest : public ::testing::Test {
protected:
    // Made on first use, so that a test can change app_ beforehand; a later change needs
    // count_.reset() to be sure to take effect. The clock is different: the lambda reads now_ at
    // each call, so moving now_ needs no new object.
    InstallCount& count() {
        if (!count_) {
            count_ = InstallCount::make(app_, {site_.client, timer_, settings_, [this] { return now_; }});
        }
        return *count_;
    }
    std::optional<std::string> countedDay() { return store_->text(SettingsKey::installationCountedDay); }

    InstallCount::App app_{"1.4.2", {12, 8, 0}, true, machine};
    FakeSite site_;
    FakeTimer timer_;
    TemporaryFolder folder_;
    std::shared_ptr<SettingsStore> store_ =
        std::make_shared<SettingsStore>(folder_.path() / "settings.json", [](const std::string&) {});
    SettingsWriter settings_{store_};
    system_clock::time_point now_ = utc(2026, 12, 15, 9h);
    std::shared_ptr<InstallCount> count_;
    // Part of the fixture, so capturing begins before the first count is made.
    CapturedStandardError log_;
};

TEST_F(InstallCountTest, PostsTheCountToTheSite) {
    count().sendIfDue(now_);
    site_.deliver();
    ASSERT_EQ(site_.requests.size(), 1u);
    const auto& request = site_.requests[0];
    EXPECT_EQ(request.url, InstallPing::endpoint());
    EXPECT_EQ(request.headers, std::vector<std::string>{"Content-Type: application/json"});
    EXPECT_EQ(request.timeout, 20s);
    // Compared as parsed JSON, so key order and spacing don't matter. The system 12.8.0 is sent as
    // "12.8", without its last part.
    EXPECT_EQ(nlohmann::json::parse(request.body),
              nlohmann::json({{"install", InstallPing::installationID("code", machine)},
                              {"os", "12.8"},
                              {"platform", "linux"},
                              {"product", "code"},
                              {"version", "1.4.2"}}));
    EXPECT_EQ(countedDay(), "2026-12-15");
    EXPECT_EQ(log_.read(), "ostrel-code: counted this installation for 2026-12-15 (HTTP 201)\n");
}

TEST_F(InstallCountTest, CountsOncePerUTCDay) {
    struct Step {
        system_clock::time_point now;
        bool sends;
    };
    // The steps build on each other through the stored day. 23:59:30 is still the 15th and sends
    // nothing, while 00:01, two minutes after the first count, is a new day. The step back to the
    // 14th sends too, so a day is due when it differs from the stored one, not only when it is
    // later.
    const Step steps[] = {
        {utc(2026, 12, 15, 23h, 59min), true},
        {utc(2026, 12, 15, 23h, 59min) + 30s, false},
        {utc(2026, 12, 16, 0h, 1min), true}, // a new UTC day, whatever the local clock says
        {utc(2026, 12, 16, 18h), false},
        {utc(2026, 12, 14, 12h), true}, // the clock was set back: another day is due again
    };
    std::size_t expected = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(InstallPing::day(step.now));
        count().sendIfDue(step.now);
        site_.deliver();
        expected += step.sends ? 1 : 0;
        EXPECT_EQ(site_.requests.size(), expected);
        // now_ stays on the 15th throughout, so the recorded day must come from the time passed to
        // sendIfDue.
        EXPECT_EQ(countedDay(), InstallPing::day(step.now));
    }
}

TEST_F(InstallCountTest, AnyHTTPAnswerCountsAsDeliveredAndNoAnswerDoesNot) {
    struct Case {
        std::optional<SitePost::Answer> reply;
        bool delivered;
    };
    // Even 400 and 500 record the day, so a refused count isn't repeated that day. Only a request
    // that throws leaves the day unset and the count still due.
    const Case cases[] = {
        {SitePost::Answer{204, ""}, true},
        {SitePost::Answer{400, "not json"}, true},
        {SitePost::Answer{500, ""}, true},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply ? c.reply->status : 0);
        // Otherwise the day left by the row before would stop the next count, and the row without
        // an answer would look delivered.
        ASSERT_FALSE(store_->remove(SettingsKey::installationCountedDay));
        site_.reply = c.reply;
        count().sendIfDue(now_);
        site_.deliver();
        EXPECT_EQ(countedDay().has_value(), c.delivered);
    }
}

TEST_F(InstallCountTest, SendsNothingWhileCountingIsOffOrTheSiteIsOutOfBounds) {
    struct Case {
        const char* name;
        std::optional<SettingsStore::Value> stored;
        bool talksToOstrel;
        bool sends;
    };
    // Only a stored boolean false turns counting off; text and the number 0 leave it on.
    const Case cases[] = {
        {"absent", std::nullopt, true, true},
        {"true", true, true, true},
        {"false", false, true, false},
        {"not a boolean", std::string("no"), true, true},
        {"the number 0", std::int64_t{0}, true, true},
        {"absent, self test or OSTREL_NO_INSTALL_COUNT", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The day before now_ makes a count due and leaves a value that can be seen to stay when
        // nothing is sent.
        ASSERT_FALSE(store_->apply({{SettingsKey::countInstallation, c.stored},
                                    {SettingsKey::installationCountedDay, std::string("2026-12-14")}}));
        app_.talksToOstrel = c.talksToOstrel;
        count_.reset();
        site_.requests.clear();
        // isOn reports the switch alone: in the last row it is on although the app may not contact
        // the site. An absent value differs from false, and so does the number 0.
        EXPECT_EQ(count().isOn(), c.stored != SettingsStore::Value(false));
        count().sendIfDue(now_);
        site_.deliver();
        EXPECT_EQ(site_.requests.size(), c.sends ? 1u : 0u);
        // Nothing sent leaves the stored day as it was.
        EXPECT_EQ(countedDay(), c.sends ? "2026-12-15" : "2026-12-14");
    }
}

TEST_F(InstallCountTest, OneCountAtATime) {
    bool firstDone = false;
    bool secondDone = false;
    count().sendIfDue(now_, [&] { firstDone = true; });
    // With the first count still on its way, this call sends nothing and reports its end at once,
    // so a caller waiting for that end isn't left hanging.
    count().sendIfDue(now_, [&] { secondDone = true; });
    EXPECT_TRUE(secondDone);
    EXPECT_FALSE(firstDone);
    site_.deliver();
    EXPECT_TRUE(firstDone);
    EXPECT_EQ(site_.requests.size(), 1u);
}

TEST_F(InstallCountTest, ScheduleWaitsAMinuteThenTicksHourlyAfterEachTickEnds) {
    count().start();
    EXPECT_EQ(timer_.pending(), std::vector<seconds>{60s});
    site_.reply.reset(); // offline: the next tick tries again
    timer_.fire();
    EXPECT_TRUE(timer_.pending().empty()); // the hour starts when the tick has ended
    site_.deliver();
    EXPECT_EQ(site_.requests.size(), 1u);
    EXPECT_EQ(countedDay(), std::nullopt);
    // A failed count waits the same hour as any other; there is no quicker retry.
    EXPECT_EQ(timer_.pending(), std::vector<seconds>{3600s});

    site_.reply = SitePost::Answer{201, ""};
    timer_.fire();
    site_.deliver();
    EXPECT_EQ(site_.requests.size(), 2u);
    EXPECT_EQ(countedDay(), "2026-12-15");

    // A tick with nothing to send must still set the next one, or the fire below would find none
    // waiting.
    timer_.fire(); // the same day: nothing to send
    site_.deliver();
    EXPECT_EQ(site_.requests.size(), 2u);
    now_ = utc(2026, 12, 16, 0h, 30min);
    timer_.fire();
    site_.deliver();
    EXPECT_EQ(site_.requests.size(), 3u);
    EXPECT_EQ(timer_.pending(), std::vector<seconds>{3600s});
}

TEST_F(InstallCountTest, RestartingOrCancellingDropsTheOldSchedule) {
    count().start();
    count().start();
    EXPECT_EQ(timer_.pending(), std::vector<seconds>{60s});

    // The running tick no longer waits in the timer, yet it sets the next one when it ends.
    // Cancelling must therefore also stop that step, which deliver() would bring about here.
    timer_.fire();
    count().cancel(); // counting turned off while the count is on its way
    site_.deliver();
    EXPECT_EQ(countedDay(), "2026-12-15"); // what was sent is still recorded
    EXPECT_TRUE(timer_.pending().empty());
}

TEST_F(InstallCountTest, NoScheduleWhenTheAppMayNotTalkToTheSite) {
    app_.talksToOstrel = false;
    // The limit already holds at the start: no tick is set at all, rather than one that would send
    // nothing.
    count().start();
    EXPECT_TRUE(timer_.pending().empty());
}

TEST_F(InstallCountTest, TheMachinesIdentifierGivesTheNumberAndNothingIsStored) {
    // A valid stored number loses to the one derived from the machine's identifier, and is left in
    // place untouched.
    ASSERT_FALSE(store_->set(SettingsKey::installationNumber, "0f6e3a8c-5b7d-4e21-9a3f-1c2d3e4f5a6b"));
    EXPECT_EQ(count().install(), InstallPing::installationID("code", machine));
    EXPECT_EQ(store_->text(SettingsKey::installationNumber), "0f6e3a8c-5b7d-4e21-9a3f-1c2d3e4f5a6b");
}

TEST_F(InstallCountTest, WithoutAMachineIdentifierAStoredNumberIsKeptOrReplacedOnce) {
    app_.machineID.reset();
    struct Case {
        const char* name;
        std::optional<SettingsStore::Value> stored;
        bool kept;
    };
    // Only the lower-case form of full length is kept. The short one has 35 characters instead of
    // 36, and it is replaced just like an absent number or a value of another type.
    const Case cases[] = {
        {"valid", std::string("0f6e3a8c-5b7d-4e21-9a3f-1c2d3e4f5a6b"), true},
        {"absent", std::nullopt, false},
        {"upper case", std::string("0F6E3A8C-5B7D-4E21-9A3F-1C2D3E4F5A6B"), false},
        {"too short", std::string("0f6e3a8c-5b7d-4e21-9a3f-1c2d3e4f5a6"), false},
        {"not text", std::int64_t{7}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(store_->apply({{SettingsKey::installationNumber, c.stored}}));
        // A new object for each row, so the number has to come from the store and not from what
        // the last row's object may remember.
        count_.reset();
        const std::string number = count().install();
        EXPECT_TRUE(InstallPing::isValid(number)) << number;
        if (c.kept) {
            EXPECT_EQ(SettingsStore::Value(number), *c.stored);
        }
        EXPECT_EQ(store_->text(SettingsKey::installationNumber), number);
        // Holds only if the replacement is kept after the first call instead of being made anew.
        EXPECT_EQ(count().install(), number); // replaced once, then stable
    }
}

} // namespace

namespace {

TEST(InstallCountSchedule, TheFirstDelayIsShortenedOnlyForALoopbackSite) {
    struct Case {
        const char* root;
        const char* delay;
        std::chrono::seconds expected;
    };
    // The delay is taken only with a loopback root that ends in a slash, and only as plain digits:
    // "5" gives 5 seconds, while "-1" and "1e3" fall back to 60. "90" gives 60 as well, so the
    // variable can shorten the wait but not lengthen it.
    const Case cases[] = {
        {"http://127.0.0.1:8080/", "0", 0s},      {"http://localhost:8080/", "5", 5s},
        {"http://127.0.0.1:8080/", "90", 60s},    {"http://127.0.0.1:8080/", "-1", 60s},
        {"http://127.0.0.1:8080/", "1e3", 60s},   {"https://ostrel.example/", "0", 60s},
        {"http://127.0.0.1:8080", "0", 60s},      {nullptr, "0", 60s},
        {"http://127.0.0.1:8080/", nullptr, 60s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.root ? c.root : "no root") + " " + (c.delay ? c.delay : "no delay"));
        // A null entry leaves its variable out altogether, which is not the same as setting it to
        // empty text.
        Environment environment;
        if (c.root) {
            environment.emplace("OSTREL_CODE_SITE_ROOT", c.root);
        }
        if (c.delay) {
            environment.emplace(InstallCount::firstDelayVariable, c.delay);
        }
        const auto schedule = InstallCount::schedule(environment);
        EXPECT_EQ(schedule.firstDelay, c.expected);
        // The hourly interval stays the same in each case; only the first delay can be changed.
        EXPECT_EQ(schedule.interval, 3600s);
    }
}

} // namespace
