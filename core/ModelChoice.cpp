/*
 * Turns a provider's name, the settings and the stored keys into a ModelTarget that ModelClient
 * can talk to, or into a sentence saying what is missing. automaticProvider() picks a name,
 * resolve() builds the target, and catalogue() resolves one to ask its server for models. Only
 * catalogue() goes to the network here, and it blocks until the server has answered or failed.
 */
#include "ModelChoice.hpp"

#include <algorithm>

namespace ostrel::core {

namespace {

std::string withoutSlash(std::string root) {
    // The providers' roots end in "/", while the client appends "/v1" and a path, so a slash left
    // here would be doubled.
    while (root.ends_with('/')) {
        root.pop_back();
    }
    return root;
}

} // namespace

bool ModelChoice::isProvider(const std::string& provider) {
    return provider == "anthropic" || provider == "openai" || provider == "compatible";
}

std::string ModelChoice::defaultModel(const std::string& provider) {
    if (provider == "anthropic") {
        return "claude-sonnet-4-5";
    }
    if (provider == "openai") {
        return "gpt-4.1-mini";
    }
    return "";
}

std::string ModelChoice::automaticProvider(const Settings& settings, const ProviderKeys& keys) {
    // The chosen provider is returned even when it has no key; resolve() then reports that, rather
    // than another provider being used unasked.
    if (!settings.provider.empty()) {
        return settings.provider;
    }
    for (const char* provider : {"anthropic", "openai"}) {
        if (keys.key(provider)) {
            return provider;
        }
    }
    return settings.compatibleURL.empty() ? "" : "compatible";
}

// Exactly one half of the result is filled: a target with an empty problem, or a problem without a
// target. Names should pass isProvider() first, since one that is neither "compatible" nor
// "anthropic" is given OpenAI's root and label.
ModelChoice::Resolved ModelChoice::resolve(const std::string& provider, const std::string& model,
                                           const Settings& settings, const ProviderKeys& keys,
                                           const ProviderRoots& roots) {
    ModelTarget target;
    target.model = model.empty() ? defaultModel(provider) : model;
    if (provider == "compatible") {
        if (settings.compatibleURL.empty()) {
            return {std::nullopt,
                    "No address is set for your own model server. Add it under Models in Settings."};
        }
        target.kind = ModelKind::compatible;
        // No key is set, so requests to this server carry no authorization header.
        target.root = settings.compatibleURL;
        target.label = "the model server at " + settings.compatibleURL;
        return {target, {}};
    }
    const bool anthropic = provider == "anthropic";
    const std::string name = anthropic ? "Anthropic" : "OpenAI";
    const auto key = keys.key(provider);
    if (!key) {
        return {std::nullopt, "There is no " + name + " key. Add one under Models in Settings."};
    }
    target.kind = anthropic ? ModelKind::anthropic : ModelKind::openai;
    target.root = withoutSlash(anthropic ? roots.anthropic : roots.openai);
    target.key = *key;
    target.label = name;
    return {target, {}};
}

nlohmann::json ModelChoice::catalogue(const std::string& provider, const Settings& settings,
                                      const ProviderKeys& keys, const ProviderRoots& roots) {
    const auto resolved = resolve(provider, "", settings, keys, roots);
    const auto listed = resolved.target ? ModelClient::listModels(*resolved.target) : std::nullopt;
    // Starts as an array so that a compatible server without a list yields [] and not null.
    nlohmann::json models = nlohmann::json::array();
    if (listed) {
        std::vector<std::string> sorted = *listed;
        std::ranges::sort(sorted);
        models = sorted;
    } else if (!defaultModel(provider).empty()) {
        models.push_back(defaultModel(provider));
    }
    // A server that fails to list its models shows only as "listed": false; "problem" stays empty,
    // because it comes from resolve() alone.
    return {{"provider", provider},
            {"models", models},
            {"listed", listed.has_value()},
            {"default_model", defaultModel(provider)},
            {"problem", resolved.problem}};
}

} // namespace ostrel::core
