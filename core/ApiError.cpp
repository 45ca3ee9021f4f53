/*
 * Wraps a message in the JSON error shape, replacing invalid UTF-8, on which dump() would
 * otherwise throw.
 */
#include "ApiError.hpp"

#include <nlohmann/json.hpp>

namespace ostrel::core {

std::string errorBody(const std::string& message) {
    return nlohmann::json{{"error", {{"message", message}}}}.dump(-1, ' ', false,
                                                                  nlohmann::json::error_handler_t::replace);
}

} // namespace ostrel::core
