#pragma once

#include <exception>
#include <string>

namespace ostrel {

// A failed call of the desktop's secret store, with the store's own code and message.
class KeychainError : public std::exception {
public:
    // message: the store's text for the failure; may be empty when it has none.
    KeychainError(int status, std::string message);

    int status() const noexcept { return status_; }
    // "Keychain error " + status + ": " + the store's message, or "unknown error" without one.
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const KeychainError& other) const {
        return status_ == other.status_ && description_ == other.description_;
    }

private:
    int status_;
    std::string description_;
};

} // namespace ostrel
