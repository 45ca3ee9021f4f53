#pragma once

#include "app/keys/SecretStore.hpp"
#include "launch/CoreLaunchSpec.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The providers' API keys in the desktop's secret store: one item per provider, found by the service
// name and the provider ID as account, labelled service + ": " + account, the key as UTF-8 secret.
//
// A value: copies share the store. Calls block like the store's own (off the main thread); any thread.
class KeychainStore {
public:
    static constexpr std::string_view defaultService = "Ostrel Code";

    KeychainStore(std::shared_ptr<SecretStore> store, std::string service);

    const std::string& service() const noexcept { return service_; }

    // The stored text; nothing when there is no item or its secret is not UTF-8. Throws KeychainError.
    std::optional<std::string> read(const std::string& account) const;
    // Stores the value; the empty value removes the item. An existing item keeps its label and only its
    // secret changes. Throws KeychainError.
    void save(const std::string& value, const std::string& account) const;
    // Removes the item; that there is none is no failure. Throws KeychainError.
    void remove(const std::string& account) const;
    // Whether the item exists and can be read.
    bool contains(const std::string& account) const;
    // The accounts with a readable, non-empty UTF-8 value. Never fails: an account that cannot be read is
    // left out, with one log line for all failed reads and one for each value that is not UTF-8. The
    // same failure again (no Secret Service at every core start) is not logged again until a read
    // succeeds.
    ProviderKeys readAll(const std::vector<std::string>& accounts) const;

private:
    // The failure that readAll logged last, shared by the copies.
    struct LoggedFailure {
        std::mutex mutex;
        std::string line;
    };

    std::shared_ptr<SecretStore> store_;
    std::string service_;
    std::shared_ptr<LoggedFailure> loggedFailure_ = std::make_shared<LoggedFailure>();
};

} // namespace ostrel
