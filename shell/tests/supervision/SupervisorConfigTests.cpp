/*
 * Checks the defaults of SupervisorConfig, the boot protocol it takes from the environment and its
 * restart backoff, then the text and equality of CoreState. No core is started: the tests build
 * values, through configWith() for the configurations, and compare what they hold or return.
 */
#include "supervision/CoreState.hpp"
#include "supervision/SupervisorConfig.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Only the environment varies between the configurations; the source is fixed and the key callback
// returns a value-initialised ProviderKeys.
SupervisorConfig configWith(Environment environment) {
    return SupervisorConfig(CoreSource{CoreSource::Binary{"/opt/core", "/opt/web"}}, std::move(environment),
                            [] { return ProviderKeys{}; });
}

TEST(SupervisorConfig, Defaults) {
    const auto config = configWith({});
    EXPECT_EQ(config.boot, std::nullopt);
    EXPECT_EQ(config.readyTimeout.count(), 30);
    EXPECT_EQ(config.stopTimeout.count(), 10.5);
    EXPECT_EQ(config.maxFailures, 4);
    EXPECT_EQ(config.healthyAfter.count(), 30);
    EXPECT_EQ(config.logCapacity, 200);
    EXPECT_TRUE(config.lifeline);
}

TEST(SupervisorConfig, BootIsForcedOnlyByAnExactValue) {
    struct Case {
        std::optional<std::string> value;
        std::optional<BootProtocol> boot;
    };
    // The match is case-sensitive, so "Legacy" leaves boot unset just as an absent variable does.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"legacy", BootProtocol::legacy},
        {"shell", BootProtocol::shell},
        {"Legacy", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(absent)"));
        Environment environment{{"PATH", "/usr/bin"}};
        if (c.value) {
            environment.emplace("OSTREL_CODE_BOOT", *c.value);
        }
        EXPECT_EQ(configWith(environment).boot, c.boot);
    }
}

TEST(SupervisorConfig, BackoffDoublesUpToEightSeconds) {
    const auto config = configWith({});
    // The wait is 0.5 * 2^(failures - 1) seconds up to the cap: 4 failures give 4, 5 give 8, and 6
    // stay at 8. The case of 40 checks that the cap still holds where plain doubling would reach
    // 2^38. These values are exact in a double, so comparing with EXPECT_EQ is fine.
    const std::pair<int, double> cases[] = {{1, 0.5}, {2, 1}, {3, 2}, {4, 4}, {5, 8}, {6, 8}, {40, 8}};
    for (const auto& [failures, seconds] : cases) {
        SCOPED_TRACE(failures);
        EXPECT_EQ(config.backoff(failures).count(), seconds);
    }
}

TEST(CoreState, Descriptions) {
    struct Case {
        CoreState state;
        std::string description;
    };
    // The token is part of the running state but must not show up in its description. Delays keep
    // at least one decimal, so 1 becomes "1.0s", and 0.1 + 0.2 is written with all the digits
    // needed to read the same double back.
    const Case cases[] = {
        {{CoreState::Starting{1}}, "starting (attempt 1)"},
        {{CoreState::Running{8080, "secret-token", BootProtocol::shell}},
         "running on 127.0.0.1:8080 (shell protocol)"},
        {{CoreState::Running{8080, "secret-token", BootProtocol::legacy}},
         "running on 127.0.0.1:8080 (legacy boot)"},
        {{CoreState::WaitingToRestart{0.5, 2}}, "restarting in 0.5s (attempt 2)"},
        {{CoreState::WaitingToRestart{1, 3}}, "restarting in 1.0s (attempt 3)"},
        {{CoreState::WaitingToRestart{0.1 + 0.2, 4}}, "restarting in 0.30000000000000004s (attempt 4)"},
        {{CoreState::Failed{"it broke", {"line one", "line two"}}}, "failed: it broke"},
        {{CoreState::Stopped{}}, "stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(c.state.description(), c.description);
    }
}

// Each unequal pair differs in a single field, the token or the log, so a comparison that skipped
// that field would be caught.
TEST(CoreState, EqualityComparesTokenMessageAndLog) {
    const CoreState running{CoreState::Running{8080, "a", BootProtocol::shell}};
    EXPECT_NE(running, (CoreState{CoreState::Running{8080, "b", BootProtocol::shell}}));
    const CoreState failed{CoreState::Failed{"m", {"x"}}};
    EXPECT_NE(failed, (CoreState{CoreState::Failed{"m", {"y"}}}));
    EXPECT_EQ(CoreState{}, CoreState{CoreState::Stopped{}});
}

} // namespace
