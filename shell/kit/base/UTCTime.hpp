#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Time stamps as text in UTC, on the proleptic Gregorian calendar.
namespace ostrel::UTCTime {

using TimePoint = std::chrono::system_clock::time_point;

// YYYY-MM-DD of the day in UTC.
std::string day(TimePoint time);

// YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ, exact to the clock's resolution.
std::string timestamp(TimePoint time);

// The time of a timestamp() text (1 to 9 fraction digits, or none); nothing for any other text and for
// times the clock cannot represent.
std::optional<TimePoint> parseTimestamp(std::string_view text);

} // namespace ostrel::UTCTime
