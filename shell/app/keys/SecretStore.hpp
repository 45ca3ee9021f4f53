#pragma once

#include <optional>
#include <string>

namespace ostrel {

// The desktop's store of secrets: items found by a service name and an account, each with a label and
// a secret of bytes. Calls block, and one may wait for the user to unlock the store: keep them off the
// main thread. Every failure throws KeychainError with the store's code and message.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The secret's bytes as stored (not necessarily UTF-8); nothing when there is no such item.
    virtual std::optional<std::string> lookup(const std::string& service, const std::string& account) = 0;
    // Changes the secret of the existing item, keeping its label and attributes; false when there is none.
    virtual bool replace(const std::string& service, const std::string& account,
                         const std::string& secret) = 0;
    // Creates the item.
    virtual void create(const std::string& service, const std::string& account, const std::string& label,
                        const std::string& secret) = 0;
    // Removes the item; that there is none is no failure.
    virtual void remove(const std::string& service, const std::string& account) = 0;
};

} // namespace ostrel
