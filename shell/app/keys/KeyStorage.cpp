/*
 * Changes provider keys in the keychain through the keyring runner and hands out a function that
 * reads them back. storeKey() checks the provider on the calling thread and returns before the
 * keychain is touched; success goes only to the log, a failure also to the handler on the main
 * thread. The closures copy the store, so they do not depend on this object's lifetime.
 */
#include "app/keys/KeyStorage.hpp"

#include "app/keys/KeychainError.hpp"
#include "app/runtime/ShellLog.hpp"
#include "base/Localized.hpp"
#include "launch/ProviderID.hpp"

#include <algorithm>

namespace ostrel {

KeyStorage::KeyStorage(KeychainStore keychain, std::shared_ptr<BlockingCalls> keyring,
                       std::shared_ptr<MainThread> mainThread, FailureHandler onFailure)
    : keychain_(std::move(keychain)), keyring_(std::move(keyring)), mainThread_(std::move(mainThread)),
      onFailure_(std::move(onFailure)) {}

std::string KeyStorage::serviceName(const Environment& environment) {
    return setValue(environment, "OSTREL_CODE_KEYCHAIN_SERVICE")
        .value_or(std::string(KeychainStore::defaultService));
}

void KeyStorage::storeKey(const std::string& provider, const std::string& value, const std::string& origin) {
    const auto known = std::find_if(ProviderID::withKeys.begin(), ProviderID::withKeys.end(),
                                    [&](const auto& entry) { return entry.id == provider; });
    if (known == ProviderID::withKeys.end()) {
        ShellLog::error("ignored a key for unknown provider " + provider);
        return;
    }
    // Only marks the text for translation; the lookup happens when a failure is reported.
    const char* failureText = value.empty()
                                  ? localizable("Code could not remove the %1 key from the keyring: %2")
                                  : localizable("Code could not store the %1 key in the keyring: %2");
    // The keyring may ask the user to unlock it first: the window must not wait for that.
    keyring_->run([keychain = keychain_, provider, value, origin, failureText,
                   label = std::string(known->label), mainThread = mainThread_, onFailure = onFailure_] {
        try {
            // Removal takes this path too, with an empty value.
            keychain.save(value, provider);
        } catch (const KeychainError& error) {
            ShellLog::error("could not change the " + provider +
                            " key in the Keychain: " + error.description());
            // The user's message has the provider's label, the log its id.
            mainThread->post([onFailure, message = localized(failureText, label, error.description())] {
                onFailure(message);
            });
            // Keeps the success lines below from being logged after a failure.
            return;
        }
        if (value.empty()) {
            ShellLog::info("removed the " + provider + " key from the Keychain (from " + origin + ")");
        } else {
            ShellLog::info("saved the " + provider + " key in the Keychain (from " + origin + ")");
        }
    });
}

std::function<ProviderKeys()> KeyStorage::secrets() const {
    // The keychain is read at each call of the returned function, so keys stored after secrets()
    // was called are included.
    return [keychain = keychain_] { return keychain.readAll(ProviderID::keyed()); };
}

} // namespace ostrel
