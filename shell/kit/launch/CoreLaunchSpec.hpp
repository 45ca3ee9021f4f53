#pragma once

#include "base/Environment.hpp"
#include "launch/CoreLocator.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// How the core gets its token and the provider keys.
enum class BootProtocol {
    shell,  // "--boot-stdin": token and keys in one JSON line on standard input
    legacy, // "--secrets-stdin": token in OSTREL_CODE_LOCAL_TOKEN, keys alone on standard input
};

std::string_view rawValue(BootProtocol boot);

// OSTREL_CODE_BOOT of exactly "shell" or "legacy" forces that protocol; anything else forces nothing.
std::optional<BootProtocol> forcedBootProtocol(const Environment& environment);

// Whether a core that exited early refused "--boot-stdin", judged from its first output lines.
bool coreRejectedBootFlag(std::span<const std::string> lines);

// Provider identifier to API key.
using ProviderKeys = std::map<std::string, std::string>;

// One launch of the core: command line, complete environment, working directory and standard input.
struct CoreLaunchSpec {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    Environment environment;
    std::optional<std::filesystem::path> currentDirectory;
    std::string stdinPayload;

    bool operator==(const CoreLaunchSpec&) const = default;

    static constexpr std::string_view tokenVariable = "OSTREL_CODE_LOCAL_TOKEN";
    // Variables that configure the shell itself and never reach the core.
    static const std::set<std::string>& shellOnlyVariables();

    static CoreLaunchSpec make(const CoreSource& source, int port, const std::string& token,
                               const ProviderKeys& secrets, const Environment& baseEnvironment,
                               BootProtocol boot);

    // The standard-input line of the shell boot: {"secrets":{...},"token":"..."} and a line feed.
    static std::string bootPayload(const std::string& token, const ProviderKeys& secrets);
    // The standard-input line of the legacy boot: the keys alone and a line feed.
    static std::string secretsPayload(const ProviderKeys& secrets);
    // The keys that may reach the core: valid provider identifiers with non-empty keys.
    static ProviderKeys filtered(const ProviderKeys& secrets);
};

} // namespace ostrel
