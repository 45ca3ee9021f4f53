/*
 * Reads, writes and removes keys through a SecretStore, with the service name fixed and the
 * account chosen per call. Single reads, saves and removals let KeychainError through, while
 * contains and readAll catch it. readAll also remembers its last failure line in a state that
 * copies share, so that repeats stay quiet.
 */
#include "app/keys/KeychainStore.hpp"

#include "app/keys/KeychainError.hpp"
#include "app/runtime/ShellLog.hpp"
#include "base/UnicodeText.hpp"

namespace ostrel {

KeychainStore::KeychainStore(std::shared_ptr<SecretStore> store, std::string service)
    : store_(std::move(store)), service_(std::move(service)) {}

std::optional<std::string> KeychainStore::read(const std::string& account) const {
    auto secret = store_->lookup(service_, account);
    if (!secret || !UnicodeText::isValidUTF8(*secret)) {
        return std::nullopt;
    }
    return secret;
}

void KeychainStore::save(const std::string& value, const std::string& account) const {
    if (value.empty()) {
        remove(account);
        return;
    }
    // Replacing comes first because it keeps an existing item's label; false means that there is
    // no item, and only then is one created.
    if (!store_->replace(service_, account, value)) {
        store_->create(service_, account, service_ + ": " + account, value);
    }
}

void KeychainStore::remove(const std::string& account) const {
    store_->remove(service_, account);
}

bool KeychainStore::contains(const std::string& account) const {
    try {
        return store_->lookup(service_, account).has_value();
    } catch (const KeychainError&) {
        return false;
    }
}

ProviderKeys KeychainStore::readAll(const std::vector<std::string>& accounts) const {
    ProviderKeys keys;
    std::string failedAccounts;
    std::optional<KeychainError> firstFailure;
    for (const auto& account : accounts) {
        try {
            auto secret = store_->lookup(service_, account);
            if (!secret || secret->empty()) {
                continue;
            }
            if (!UnicodeText::isValidUTF8(*secret)) {
                ShellLog::error("left out the stored " + account + " key, which is not valid UTF-8");
                continue;
            }
            keys[account] = std::move(*secret);
        } catch (const KeychainError& error) {
            failedAccounts += (failedAccounts.empty() ? "" : ", ") + account;
            if (!firstFailure) {
                firstFailure = error;
            }
        }
    }
    // A store that is missing or locked fails every read the same way: say so once.
    std::string line;
    // With "a" and "b" both failing, the names join to "a, b", but only the first error's
    // description is quoted.
    if (firstFailure) {
        line = "could not read the keys of " + failedAccounts +
               " from the Keychain: " + firstFailure->description();
    }
    // Held over the comparison, the logging and the update, so that two threads with the same
    // failure log it once. A call without failures stores the empty line, which makes the next
    // failure count as new.
    const std::lock_guard lock(loggedFailure_->mutex);
    if (line != loggedFailure_->line) {
        if (!line.empty()) {
            ShellLog::error(line);
        }
        loggedFailure_->line = std::move(line);
    }
    return keys;
}

} // namespace ostrel
