#pragma once

#include "ShellChannel.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel::core {

// The providers' API keys: those the shell handed over at boot and those the user enters later. The
// core keeps them in memory only; the shell stores them (store_secret, delete_secret). A key is never
// logged or written to the data folder.
class ProviderKeys {
public:
    // Keeps the keys of valid providers that keep the key rules (see store()); others are left out.
    ProviderKeys(std::map<std::string, std::string> keys, ShellChannel& channel);

    // 1 to 32 characters, each a lower-case ASCII letter, a digit, "_" or "-".
    static bool isValidID(const std::string& provider);

    // The known providers with their names and whether a key is set, and any other provider with a key.
    nlohmann::json list() const;
    // Both throw ApiError for an invalid provider or key. A key is 1 to 8192 characters of valid UTF-8
    // without control characters (C0, DEL and C1).
    void store(const std::string& provider, const std::string& key);
    void remove(const std::string& provider);
    // The key stored for `provider`, for the request to it and nothing else.
    std::optional<std::string> key(const std::string& provider) const;

private:
    ShellChannel& channel_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> keys_;
};

} // namespace ostrel::core
