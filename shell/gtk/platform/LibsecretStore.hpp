#pragma once

#include "app/keys/SecretStore.hpp"

namespace ostrel {

// The Secret Service of the desktop session (gnome-keyring, KWallet, KeePassXC, ...) through libsecret.
// Items carry the attributes "service" and "account" and go into the default collection, so the
// desktop's keyring tools show them (secret-tool lookup service <service> account <account>).
//
// Blocking calls that may wait for an unlock prompt: never on the main thread. Any thread.
class LibsecretStore final : public SecretStore {
public:
    std::optional<std::string> lookup(const std::string& service, const std::string& account) override;
    bool replace(const std::string& service, const std::string& account, const std::string& secret) override;
    void create(const std::string& service, const std::string& account, const std::string& label,
                const std::string& secret) override;
    void remove(const std::string& service, const std::string& account) override;
};

} // namespace ostrel
