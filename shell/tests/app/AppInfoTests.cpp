/*
 * Checks that the app's version, build number and update key come from the build configuration,
 * that build text is parsed strictly, and that the environment decides whether the app contacts
 * the site. Nothing is shared between the tests; two of them run a table of cases through one
 * function.
 */
#include "BuildConfig.hpp"
#include "app/runtime/AppInfo.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

TEST(AppInfo, VersionAndBuildComeFromTheBuild) {
    EXPECT_EQ(AppInfo::version(), buildconfig::version);
    EXPECT_EQ(AppInfo::build(), AppInfo::parseBuild(buildconfig::buildNumber));
    // Zero is what parseBuild gives for text it can't read, so an unreadable configured build
    // number fails here.
    EXPECT_GT(AppInfo::build(), 0);
    EXPECT_EQ(AppInfo::updatePublicKey(), buildconfig::updatePublicKey);
}

TEST(AppInfo, BuildNumberParsing) {
    struct Case {
        std::string text;
        std::int64_t build;
    };
    const Case cases[] = {
        {"120", 120},
        {"+7", 7},
        {"-3", -3},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", 0},
        {"1.5", 0},
        {" 12", 0},
        {"12 ", 0},
        {"12a", 0},
        {"+", 0},
        {"-", 0},
        {"+-3", 0},
        {"++3", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AppInfo::parseBuild(c.text), c.build);
    }
}

TEST(AppInfo, TalksToTheMakersSiteUnlessTestingOrSwitchedOff) {
    struct Case {
        Environment environment;
        bool talks;
    };
    // The first two variables switch contact off only at exactly "1", so "true" changes nothing;
    // the other two do it by being present, even when empty.
    const Case cases[] = {
        {{}, true},
        {{{"OSTREL_CODE_SELFTEST", "0"}}, true},
        {{{"OSTREL_CODE_SELFTEST", "1"}}, false},
        {{{"OSTREL_NO_INSTALL_COUNT", "true"}}, true},
        {{{"OSTREL_NO_INSTALL_COUNT", "1"}}, false},
        {{{"OSTREL_CODE_DATA_DIR", ""}}, false},
        {{{"OSTREL_CODE_DATA_DIR", "/tmp/data"}}, false},
        {{{"XCTestConfigurationFilePath", ""}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.environment));
        EXPECT_EQ(AppInfo::talksToOstrel(c.environment), c.talks);
    }
}

} // namespace
