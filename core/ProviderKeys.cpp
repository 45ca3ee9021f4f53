/*
 * Checks provider IDs and keys and holds the accepted ones in a map behind one mutex. Keys given
 * to the constructor go into the map without a message to the shell, while store() and remove()
 * change the map and send the matching message under the same lock. Readers get copies or a yes/no
 * per provider, so no reference into the map leaves the class.
 */
#include "ProviderKeys.hpp"

#include "ApiError.hpp"
#include "Utf8.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace ostrel::core {

namespace {

constexpr std::size_t maxKeyLength = 8192;

// C0 controls, DEL and C1 controls.
bool isControl(char32_t scalar) {
    return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F);
}

// The limit counts decoded characters, not bytes, so a key of 8192 two-byte characters still
// passes at 16384 bytes.
bool isAcceptableKey(const std::string& key) {
    const auto scalars = Utf8::decode(key);
    return scalars && !scalars->empty() && scalars->size() <= maxKeyLength &&
           std::ranges::none_of(*scalars, isControl);
}

// The providers whose keys the shell keeps in the keychain; a key for any other would be gone at the
// next start, so the web UI offers none and the API refuses it.
const std::array<std::pair<const char*, const char*>, 2> knownProviders{{
    {"anthropic", "Anthropic"},
    {"openai", "OpenAI"},
}};

bool isKnown(const std::string& provider) {
    return std::ranges::any_of(knownProviders, [&](const auto& known) { return provider == known.first; });
}

} // namespace

ProviderKeys::ProviderKeys(std::map<std::string, std::string> keys, ShellChannel& channel)
    : channel_(channel) {
    // Unlike store(), this doesn't ask isKnown(), so a valid ID outside the table keeps its key
    // and shows up in list().
    for (auto& [provider, key] : keys) {
        if (isValidID(provider) && isAcceptableKey(key)) {
            keys_[provider] = std::move(key);
        }
    }
}

bool ProviderKeys::isValidID(const std::string& provider) {
    return !provider.empty() && provider.size() <= 32 && std::ranges::all_of(provider, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

nlohmann::json ProviderKeys::list() const {
    std::lock_guard lock(mutex_);
    nlohmann::json providers = nlohmann::json::array();
    for (const auto& [id, name] : knownProviders) {
        providers.push_back({{"id", id}, {"name", name}, {"has_key", keys_.contains(id)}});
    }
    // These come after the known ones, in the map's sorted order, with the ID standing in for a
    // name.
    for (const auto& [id, key] : keys_) {
        if (!isKnown(id)) {
            providers.push_back({{"id", id}, {"name", id}, {"has_key", true}});
        }
    }
    return providers;
}

void ProviderKeys::store(const std::string& provider, const std::string& key) {
    // All checks run before the lock and throw, so a refused call leaves both the map and the
    // shell untouched.
    if (!isValidID(provider)) {
        throw ApiError::badRequest("\"" + provider + "\" is not a provider identifier.");
    }
    if (!isKnown(provider)) {
        throw ApiError::badRequest("The app keeps keys for Anthropic and OpenAI only, not for \"" + provider +
                                   "\".");
    }
    if (!isAcceptableKey(key)) {
        throw ApiError::badRequest("The key must be 1 to 8192 characters without control characters.");
    }
    // Held across the channel call so that two concurrent changes reach the shell in the order
    // they reached the map. The channel takes its own mutex inside this one.
    std::lock_guard lock(mutex_);
    keys_[provider] = key;
    channel_.storeSecret(provider, key);
}

void ProviderKeys::remove(const std::string& provider) {
    if (!isValidID(provider)) {
        throw ApiError::badRequest("\"" + provider + "\" is not a provider identifier.");
    }
    std::lock_guard lock(mutex_);
    // Erasing an absent key does nothing, and the shell is still told to delete.
    keys_.erase(provider);
    channel_.deleteSecret(provider);
}

std::optional<std::string> ProviderKeys::key(const std::string& provider) const {
    std::lock_guard lock(mutex_);
    const auto found = keys_.find(provider);
    return found == keys_.end() ? std::nullopt : std::optional(found->second);
}

} // namespace ostrel::core
