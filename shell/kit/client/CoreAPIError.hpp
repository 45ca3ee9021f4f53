#pragma once

#include <exception>
#include <string>

namespace ostrel {

// A failed call of the core's API; the message is the whole text for the user and the log.
class CoreAPIError : public std::exception {
public:
    CoreAPIError(int status, std::string message) : status_(status), message_(std::move(message)) {}

    // The HTTP status of the failed response, or 0 when there was none.
    int status() const noexcept { return status_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const CoreAPIError& other) const {
        return status_ == other.status_ && message_ == other.message_;
    }

private:
    int status_;
    std::string message_;
};

} // namespace ostrel
