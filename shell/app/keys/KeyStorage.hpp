#pragma once

#include "app/keys/KeychainStore.hpp"
#include "app/runtime/BlockingCalls.hpp"
#include "app/runtime/MainThread.hpp"
#include "base/Environment.hpp"

#include <functional>
#include <memory>
#include <string>

namespace ostrel {

// The app's handling of the providers' keys: keys the core hands over go into the keychain, and every
// new core gets the stored keys with its boot data. A key is never logged.
class KeyStorage {
public:
    // Main thread: a key could not be stored or removed. The message says so in words for the user, with
    // the keychain's own description of the failure.
    using FailureHandler = std::function<void(const std::string& message)>;

    // Keychain calls run through keyring, which must run them in order; failures are reported on
    // mainThread.
    KeyStorage(KeychainStore keychain, std::shared_ptr<BlockingCalls> keyring,
               std::shared_ptr<MainThread> mainThread, FailureHandler onFailure);

    // OSTREL_CODE_KEYCHAIN_SERVICE when set and not empty, else the default service.
    static std::string serviceName(const Environment& environment);

    const KeychainStore& keychain() const noexcept { return keychain_; }

    // Main thread. Stores the value for a provider of ProviderID::keyed (the empty value removes the key);
    // origin names who asked, for the log. A provider outside that list is logged and ignored.
    void storeKey(const std::string& provider, const std::string& value, const std::string& origin);

    // The secrets function of the supervisor's configuration: every stored key of ProviderID::keyed.
    // Blocks; called on the supervisor's thread.
    std::function<ProviderKeys()> secrets() const;

private:
    KeychainStore keychain_;
    std::shared_ptr<BlockingCalls> keyring_;
    std::shared_ptr<MainThread> mainThread_;
    FailureHandler onFailure_;
};

} // namespace ostrel
