#pragma once

// Readings of JSON values from outside (the site's answers, the settings file) that cannot overflow.
// Only for the library's sources: it brings in nlohmann::json.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>

namespace ostrel::JSONValue {

// A JSON integer that fits in 64 signed bits; nothing for other numbers and other types.
inline std::optional<std::int64_t> int64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

} // namespace ostrel::JSONValue
