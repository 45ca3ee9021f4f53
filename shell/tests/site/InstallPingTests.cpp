/*
 * Checks the daily installation message from its parts up to its JSON body: the system version,
 * the UTC day, whether a message is due, and the ID derived from a machine ID. The ID is worked
 * out a second time with an external SHA-256 program, so the test does not depend on the code it
 * checks. Files go into temporary folders, and times are fixed points in UTC, so neither the
 * machine's own ID nor its clock matters.
 */
#include "site/FamilySite.hpp"
#include "site/InstallPing.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

using namespace ostrel;
using namespace std::chrono;

namespace {

// Builds a time point from a UTC calendar date. The hour, minute and second default to zero, so a
// date alone means midnight.
system_clock::time_point utc(int y, unsigned m, unsigned d, hours h = 0h, minutes min = 0min,
                             seconds s = 0s) {
    return sys_days{year{y} / month{m} / day{d}} + h + min + s;
}

// SHA-256 from coreutils, to check the derivation against an independent implementation.
std::string sha256Hex(const std::string& input, const TemporaryFolder& folder) {
    const auto file = folder.path() / "input";
    // The stream is a temporary that closes at the end of this statement, so the whole input is on
    // disk before sha256sum opens the file.
    std::ofstream(file, std::ios::binary) << input;
    const std::string command = "sha256sum '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char digest[65] = {};
    // The output starts with the 64 hex digits, followed by the file name, which is not read. A
    // pipe that failed to open or a short read gives an empty string, and the caller's check for
    // 64 digits then stops the test.
    const bool read = pipe && std::fread(digest, 1, 64, pipe) == 64;
    if (pipe) {
        ::pclose(pipe);
    }
    return read ? std::string(digest, 64) : "";
}

} // namespace

TEST(InstallPing, SystemVersion) {
    struct Case {
        OperatingSystemVersion os;
        const char* expected;
    };
    // A zero patch number is dropped, but a zero minor number stays: 15.0.0 gives 15.0 and 14.6.1
    // stays whole.
    const Case cases[] = {
        {{15, 0, 0}, "15.0"}, {{14, 6, 1}, "14.6.1"}, {{12, 0, 0}, "12.0"},
        {{22, 4, 0}, "22.4"}, {{0, 0, 0}, "0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(InstallPing::systemVersion(c.os), c.expected);
    }
}

TEST(InstallPing, DayInUTC) {
    struct Case {
        system_clock::time_point time;
        const char* expected;
    };
    // The second before 1970 is a negative time. Rounding it towards zero would give 1970-01-01,
    // so the day has to be rounded down to reach 1969-12-31.
    const Case cases[] = {
        {utc(2026, 12, 15, 23h, 59min, 59s), "2026-12-15"},
        {utc(2026, 12, 16), "2026-12-16"},
        {utc(2024, 2, 29, 12h), "2024-02-29"},
        {utc(1970, 1, 1), "1970-01-01"},
        {utc(1969, 12, 31, 23h, 59min, 59s), "1969-12-31"},
        {utc(1800, 3, 4), "1800-03-04"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(InstallPing::day(c.time), c.expected);
    }
}

TEST(InstallPing, IsDue) {
    // The day changes at midnight UTC, whatever the local time zone.
    const auto lateEvening = utc(2026, 12, 15, 23h, 59min, 59s);
    struct Case {
        std::optional<std::string> lastSentDay;
        system_clock::time_point now;
        bool expected;
    };
    // What counts is whether the stored day equals the current one, not which is later. One second
    // after lateEvening it is 2026-12-16, so a message sent on the 15th no longer covers the day.
    // An empty stored day equals no date and is due too.
    const Case cases[] = {
        {std::nullopt, lateEvening, true},      {"2026-12-15", lateEvening, false},
        {"2026-12-15", lateEvening + 1s, true}, {"2026-12-16", lateEvening, true}, // the clock was set back
        {"2026-12-14", lateEvening, true},      {"", lateEvening, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastSentDay.value_or("(none)"));
        EXPECT_EQ(InstallPing::isDue(c.lastSentDay, c.now), c.expected);
    }
}

TEST(InstallPing, InstallationIDFromTheMachineID) {
    TemporaryFolder folder;
    const std::string machine = "4c4c4544005a4b1080334cc04f4a3933";
    const std::string id = InstallPing::installationID("code", machine);
    EXPECT_TRUE(InstallPing::isValid(id)) << id;

    // The hashed text is the site name with a fixed word, the product and the machine ID,
    // separated by line breaks. Changing any of this text changes every derived ID.
    const std::string digest =
        sha256Hex(std::string(FamilySite::siteName()) + " installation\ncode\n" + machine, folder);
    ASSERT_EQ(digest.size(), 64u);
    // The first 16 bytes of the digest with the version and variant bits of a random UUID.
    std::string expected = digest.substr(0, 32);
    // Digit 12 holds the version, and 4 marks a random UUID.
    expected[12] = '4';
    // Keeps the low two bits of the digit and sets the upper two to binary 10. For example e is
    // 14, 14 & 3 is 2, and the result is a.
    expected[16] = "89ab"[std::stoi(expected.substr(16, 1), nullptr, 16) & 0x3];
    // The dashes go in from the back so that the earlier positions still count digits of the plain
    // digest. The result has groups of 8, 4, 4, 4 and 12 digits.
    expected.insert(20, "-");
    expected.insert(16, "-");
    expected.insert(12, "-");
    expected.insert(8, "-");
    EXPECT_EQ(id, expected);

    // Case and surrounding white space are evened out before hashing, so the same machine ID
    // written differently keeps its installation ID.
    for (const std::string& variant : std::vector<std::string>{"4C4C4544005A4B1080334CC04F4A3933",
                                                               "  " + machine + "\n", "\t" + machine}) {
        SCOPED_TRACE(variant);
        EXPECT_EQ(InstallPing::installationID("code", variant), id);
    }
    // The product is part of the hash, so two products on one machine get different IDs. The line
    // after it changes only the last digit of the machine ID.
    EXPECT_NE(InstallPing::installationID("other", machine), id);
    EXPECT_NE(InstallPing::installationID("code", "4c4c4544005a4b1080334cc04f4a3934"), id);
}

TEST(InstallPing, IsValid) {
    struct Case {
        const char* text;
        bool expected;
    };
    // Length alone is not enough: the text with its first dash moved to the end still has 36
    // characters and is refused.
    const Case cases[] = {
        {"0f6e3a8c-5b7d-4e21-9a3f-1c2d3e4f5a6b", true},  {"00000000-0000-0000-0000-000000000000", true},
        {"0F6E3A8C-5B7D-4E21-9A3F-1C2D3E4F5A6B", false}, // upper case
        {"0f6e3a8c-5b7d-4e21-9a3f-1c2d3e4f5a6", false},  {"0f6e3a8c-5b7d-4e21-9a3f-1c2d3e4f5a6bb", false},
        {"0f6e3a8c5b7d-4e21-9a3f-1c2d3e4f5a6b-", false}, {"0f6e3a8c-5b7d-4e21-9a3f-1c2d3e4f5a6g", false},
        {" f6e3a8c-5b7d-4e21-9a3f-1c2d3e4f5a6b", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(InstallPing::isValid(c.text), c.expected);
    }
}

TEST(InstallPing, Body) {
    // The whole string is compared, so the order of the keys and the lack of spaces count as well.
    // Version 12.5.0 appears as 12.5, shortened as in the SystemVersion test.
    EXPECT_EQ(InstallPing::body("0f6e3a8c-5b7d-4e21-9a3f-1c2d3e4f5a6b", "1.4", {12, 5, 0}),
              R"({"install":"0f6e3a8c-5b7d-4e21-9a3f-1c2d3e4f5a6b","os":"12.5","platform":"linux",)"
              R"("product":"code","version":"1.4"})");
    EXPECT_EQ(InstallPing::body("x", "1.\xFF", {12, 5, 0}), ""); // the writer refuses text that is not UTF-8
    EXPECT_EQ(InstallPing::endpoint(), FamilySite::root() + "api/v1/installs");
}

TEST(InstallPing, MachineIDFile) {
    TemporaryFolder folder;
    const auto file = folder.path() / "machine-id";
    std::ofstream(file) << "4C4C4544005A4B1080334CC04F4A3933\n";
    // The file's capitals and final line break are gone from the result.
    EXPECT_EQ(InstallPing::machineID(file), "4c4c4544005a4b1080334cc04f4a3933");
    std::ofstream(file, std::ios::trunc) << " \n";
    // A file with nothing but white space counts as having no ID, the same as a file that does not
    // exist.
    EXPECT_EQ(InstallPing::machineID(file), std::nullopt);
    EXPECT_EQ(InstallPing::machineID(folder.path() / "missing"), std::nullopt);
}
