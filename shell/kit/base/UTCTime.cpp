/*
 * Converts between time points and UTC text, either a plain day or a timestamp with nanoseconds.
 * timestamp() builds on day() and writes nine fraction digits, which parseTimestamp() reads back;
 * that function also takes shorter fractions or none, and returns nothing for text outside its
 * fixed layout or the clock's range.
 */
#include "base/UTCTime.hpp"

#include <charconv>
#include <cstdio>

namespace ostrel::UTCTime {

namespace {

using namespace std::chrono;

// Digits only, exactly as many as the field has.
std::optional<int> field(std::string_view text, std::size_t position, std::size_t length) {
    // Checked first because substr() throws when the position lies past the end.
    if (position + length > text.size()) {
        return std::nullopt;
    }
    const std::string_view digits = text.substr(position, length);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

} // namespace

std::string day(TimePoint time) {
    // floor rounds towards the past, so one second before 1970 falls on 1969-12-31; a truncating
    // cast would give 1970-01-01.
    const year_month_day date{floor<days>(time)};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

std::string timestamp(TimePoint time) {
    const auto midnight = floor<days>(time);
    // As midnight was rounded down, the difference is never negative, even before 1970.
    const hh_mm_ss clock{floor<nanoseconds>(time - midnight)};
    char text[64];
    std::snprintf(text, sizeof text, "%sT%02d:%02d:%02d.%09lldZ", day(time).c_str(),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()),
                  static_cast<long long>(clock.subseconds().count()));
    return text;
}

std::optional<TimePoint> parseTimestamp(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS, then an optional fraction, then Z.
    const auto yearField = field(text, 0, 4);
    const auto monthField = field(text, 5, 2);
    const auto dayField = field(text, 8, 2);
    const auto hourField = field(text, 11, 2);
    const auto minuteField = field(text, 14, 2);
    const auto secondField = field(text, 17, 2);
    if (!yearField || !monthField || !dayField || !hourField || !minuteField || !secondField ||
        text.substr(4, 1) != "-" || text.substr(7, 1) != "-" || text.substr(10, 1) != "T" ||
        text.substr(13, 1) != ":" || text.substr(16, 1) != ":") {
        return std::nullopt;
    }
    // The seconds field was found, so the text has at least 19 characters and this cannot throw.
    std::string_view rest = text.substr(19);
    long long fraction = 0;
    if (rest.starts_with('.')) {
        const std::size_t digits = rest.find_first_not_of("0123456789", 1);
        const std::size_t count = (digits == std::string_view::npos ? rest.size() : digits) - 1;
        if (count == 0 || count > 9) {
            return std::nullopt;
        }
        std::from_chars(rest.data() + 1, rest.data() + 1 + count, fraction);
        // The digits are scaled to nanoseconds: ".5" has a count of 1 and is multiplied by ten
        // eight times, giving 500000000.
        for (std::size_t scale = count; scale < 9; ++scale) {
            fraction *= 10;
        }
        rest.remove_prefix(count + 1);
    }
    const year_month_day date{year{*yearField}, month{static_cast<unsigned>(*monthField)},
                              std::chrono::day{static_cast<unsigned>(*dayField)}};
    // Only a capital "Z" may remain, so offsets such as "+02:00" are refused; date.ok() turns away
    // days like 30 February, and a leap second of 60 is not accepted.
    if (rest != "Z" || !date.ok() || *hourField > 23 || *minuteField > 59 || *secondField > 59) {
        return std::nullopt;
    }
    // For 1970-01-02T00:00:01Z this is 1 * 86400 + 1 = 86401.
    const long long second = sys_days{date}.time_since_epoch().count() * 86400LL + *hourField * 3600LL +
                             *minuteField * 60LL + *secondField;
    // The clock counts nanoseconds in 64 bits: about the years 1678 to 2261.
    const long long limit = floor<seconds>(TimePoint::duration::max()).count() - 1;
    // This has to come before the conversion to nanoseconds, which would overflow for a year like
    // 9999. The second held back in the limit leaves room for the fraction added below.
    if (second > limit || second < -limit) {
        return std::nullopt;
    }
    return TimePoint{} + duration_cast<TimePoint::duration>(seconds{second} + nanoseconds{fraction});
}

} // namespace ostrel::UTCTime
