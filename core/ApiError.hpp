#pragma once

#include <stdexcept>
#include <string>

namespace ostrel::core {

// A request the core refuses; the server answers with `status` and {"error": {"message": ...}}.
class ApiError : public std::runtime_error {
public:
    ApiError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}

    int status() const noexcept { return status_; }

    static ApiError badRequest(const std::string& message) { return {400, message}; }
    static ApiError notFound(const std::string& message) { return {404, message}; }
    static ApiError conflict(const std::string& message) { return {409, message}; }

private:
    int status_;
};

// The body of an error response.
std::string errorBody(const std::string& message);

} // namespace ostrel::core
