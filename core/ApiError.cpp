#include "ApiError.hpp"

#include <nlohmann/json.hpp>

namespace ostrel::core {

std::string errorBody(const std::string& message) {
    return nlohmann::json{{"error", {{"message", message}}}}.dump();
}

} // namespace ostrel::core
