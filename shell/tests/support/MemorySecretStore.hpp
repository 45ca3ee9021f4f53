/*
 * Holds secrets in a map so that tests can fill and inspect them directly through the public
 * fields. Each operation goes through check() before it touches the map, so one that is told to
 * fail throws and leaves the items as they were. There is no lock, so threads must not use it at
 * the same time.
 */
#pragma once

#include "app/keys/KeychainError.hpp"
#include "app/keys/SecretStore.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace ostrel::testing {

// A secret store in memory, keyed by service and account, that can be told to fail.
class MemorySecretStore final : public SecretStore {
public:
    struct Item {
        std::string label;
        std::string secret;
        bool operator==(const Item&) const = default;
    };
    using Key = std::pair<std::string, std::string>;

    std::map<Key, Item> items;
    // While set, it is thrown by every operation and takes precedence over failingAccounts.
    std::optional<KeychainError> failure;
    // Keyed by account alone, so an entry fails that account under every service.
    std::map<std::string, KeychainError> failingAccounts;

    std::optional<std::string> lookup(const std::string& service, const std::string& account) override {
        check(account);
        const auto item = items.find({service, account});
        return item == items.end() ? std::nullopt : std::optional(item->second.secret);
    }
    bool replace(const std::string& service, const std::string& account, const std::string& secret) override {
        check(account);
        const auto item = items.find({service, account});
        if (item == items.end()) {
            return false;
        }
        // Only the secret changes; the label given at creation stays.
        item->second.secret = secret;
        return true;
    }
    void create(const std::string& service, const std::string& account, const std::string& label,
                const std::string& secret) override {
        check(account);
        // An existing item is overwritten, label included, with no error for the duplicate.
        items[{service, account}] = {label, secret};
    }
    void remove(const std::string& service, const std::string& account) override {
        check(account);
        // Removing an item that is not there does nothing.
        items.erase({service, account});
    }

private:
    void check(const std::string& account) const {
        if (failure) {
            throw *failure;
        }
        if (const auto failing = failingAccounts.find(account); failing != failingAccounts.end()) {
            throw failing->second;
        }
    }
};

} // namespace ostrel::testing
