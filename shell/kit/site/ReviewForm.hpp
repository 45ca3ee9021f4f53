#pragma once

#include "base/OperatingSystemVersion.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The rules of the one public review an installation may send: limits, cleaning, validation, the request
// body and the meaning of the site's answer.
namespace ostrel::ReviewForm {

struct ClosedRange {
    std::size_t lower;
    std::size_t upper;
    constexpr bool contains(std::size_t value) const { return value >= lower && value <= upper; }
};

inline constexpr ClosedRange ratings{1, 5};
// In Unicode scalar values.
inline constexpr ClosedRange nameLength{2, 60};
inline constexpr ClosedRange textLength{20, 800};

enum class Field { install, product, platform, version, os, rating, name, text, lang };

std::string_view rawValue(Field field);
std::optional<Field> fieldFromRaw(std::string_view raw);

struct Outcome {
    // The site refused the review, naming the field when it could.
    struct Invalid {
        std::optional<Field> field;
        bool operator==(const Invalid&) const = default;
    };
    struct Sent {
        bool operator==(const Sent&) const = default;
    };
    // This installation has already sent a review.
    struct AlreadySent {
        bool operator==(const AlreadySent&) const = default;
    };
    // Too many reviews from this network.
    struct TooMany {
        bool operator==(const TooMany&) const = default;
    };
    // No answer, or one that means nothing here.
    struct Unreachable {
        bool operator==(const Unreachable&) const = default;
    };

    std::variant<Invalid, Sent, AlreadySent, TooMany, Unreachable> value;
    bool operator==(const Outcome&) const = default;

    bool isDone() const;
};

std::string endpoint();

// The words of the name, separated by single spaces.
std::string cleanName(std::string_view name);
// Without white space and line breaks at both ends.
std::string cleanText(std::string_view text);
// Unicode scalar values; each invalid UTF-8 sequence counts as one.
std::size_t length(std::string_view text);

// The cleaned name is within the limits and holds no control or format character.
bool isValidName(std::string_view name);
// The cleaned text is within the limits.
bool isValidText(std::string_view text);

// The first field that is not acceptable: rating, then name, then text.
std::optional<Field> problem(int rating, std::string_view name, std::string_view text);

// The compact JSON request body with sorted keys, carrying the cleaned name and text; empty if it cannot
// be written.
std::string body(std::string_view install, std::string_view version, const OperatingSystemVersion& os,
                 int rating, std::string_view name, std::string_view text,
                 std::optional<std::string_view> language);

// What the site's answer means; no status when nothing came back.
Outcome outcome(std::optional<int> status, std::string_view data);

} // namespace ostrel::ReviewForm
