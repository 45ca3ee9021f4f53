#pragma once

#include "LibraryRecords.hpp"
#include "ModelAddress.hpp"
#include "ModelClient.hpp"
#include "ProviderKeys.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace ostrel::core {

// Which model server and model a conversation talks to: "anthropic" and "openai" with the key the shell
// keeps, or "compatible", the user's own server, with none.
namespace ModelChoice {

bool isProvider(const std::string& provider);

// The model a provider answers with when none is chosen; "" for a compatible server (its first listed).
std::string defaultModel(const std::string& provider);

// The provider of a conversation that names none: the chosen one for new conversations, else the first
// with a key, else the user's own server when one is set; "" when there is none (the simulation).
std::string automaticProvider(const Settings& settings, const ProviderKeys& keys);

struct Resolved {
    std::optional<ModelTarget> target;
    std::string problem; // without a target: what the user needs to do, in plain words
};
Resolved resolve(const std::string& provider, const std::string& model, const Settings& settings,
                 const ProviderKeys& keys, const ProviderRoots& roots);

// The models to offer for `provider`: {"provider", "models", "listed", "default_model", "problem"}. The
// models are the server's list where it gives one ("listed": true), else the default alone; "problem" says
// what is missing (a key, an address) or is "".
nlohmann::json catalogue(const std::string& provider, const Settings& settings, const ProviderKeys& keys,
                         const ProviderRoots& roots);

} // namespace ModelChoice

} // namespace ostrel::core
