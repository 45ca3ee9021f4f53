/*
 * Checks that a UTC timestamp written from a clock value reads back as the same value, and that
 * the parser takes one strict form of text. Both tests drive UTCTime from a table, with the row's
 * text as the trace, so a failure names its input.
 */
#include "base/UTCTime.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono;

TEST(UTCTime, TimestampRoundTrips) {
    // The 1969 row lies at -999999999 ns from the epoch, where dividing toward zero would give the
    // wrong second. The 2261 and 1678 rows stay just inside what a signed 64-bit count of
    // nanoseconds can hold.
    const system_clock::time_point times[] = {
        system_clock::time_point{},
        sys_days{2026y / December / 15} + 7h + 18min + 45s + 123456789ns,
        sys_days{1969y / December / 31} + 23h + 59min + 59s + 1ns,
        sys_days{2261y / December / 31},
        sys_days{1678y / January / 1},
    };
    for (const auto& time : times) {
        const std::string text = UTCTime::timestamp(time);
        SCOPED_TRACE(text);
        EXPECT_EQ(UTCTime::parseTimestamp(text), time);
    }
    EXPECT_EQ(UTCTime::timestamp(sys_days{2026y / December / 15} + 7h + 5s + 120ms),
              "2026-12-15T07:00:05.120000000Z");
}

TEST(UTCTime, ParseTimestamp) {
    struct Case {
        const char* text;
        std::optional<system_clock::time_point> expected;
    };
    const auto day = sys_days{2026y / December / 15};
    // A fraction may have up to nine digits, so ten are refused, as is a dot with none.
    const Case cases[] = {
        {"2026-12-15T07:18:45Z", day + 7h + 18min + 45s},
        {"2026-12-15T07:18:45.5Z", day + 7h + 18min + 45s + 500ms},
        {"2024-02-29T00:00:00Z", sys_days{2024y / February / 29}},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-12-15T24:00:00Z", std::nullopt},
        {"2026-12-15T07:60:00Z", std::nullopt},
        {"2026-12-15T07:18:60Z", std::nullopt},
        {"2026-12-15T07:18:45", std::nullopt},
        {"2026-12-15T07:18:45.Z", std::nullopt},
        {"2026-12-15T07:18:45.1234567890Z", std::nullopt},
        {"2026-12-15 07:18:45Z", std::nullopt},
        {"2026-12-15T07:18:45+01:00", std::nullopt},
        {"+026-12-15T07:18:45Z", std::nullopt},
        {"9999-12-31T23:59:59Z", std::nullopt}, // beyond the clock
        {"0001-01-01T00:00:00Z", std::nullopt},
        {"2026-12-15", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UTCTime::parseTimestamp(c.text), c.expected);
    }
}
