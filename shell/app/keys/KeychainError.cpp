/*
 * Builds the description once in the constructor, so that what() only hands out a pointer into the
 * object.
 */
#include "app/keys/KeychainError.hpp"

namespace ostrel {

KeychainError::KeychainError(int status, std::string message)
    : status_(status), description_("Keychain error " + std::to_string(status) + ": " +
                                    (message.empty() ? std::string("unknown error") : std::move(message))) {}

} // namespace ostrel
