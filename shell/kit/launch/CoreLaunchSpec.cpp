/*
 * Works out how to start the core: program, arguments, environment and the line for its standard
 * input. make() starts from the caller's environment, removes what the core must not inherit, adds
 * what the source and boot protocol need, and has the matching payload function write the provider
 * keys, which pass through filtered() first. The free functions read a forced protocol from the
 * environment and recognise a core that refused the newer flag.
 */
#include "launch/CoreLaunchSpec.hpp"

#include "launch/ProviderID.hpp"

#include <nlohmann/json.hpp>

namespace ostrel {

namespace {

constexpr const char* bootVariable = "OSTREL_CODE_BOOT";
constexpr const char* webDirVariable = "OSTREL_CODE_WEB_DIR";

// Compact, keys in byte order (the map's order), "/" unescaped, then one line feed; the fallback when
// the value cannot be serialised (a key that is not valid UTF-8).
std::string jsonLine(const nlohmann::json& value, const std::string& fallback) {
    try {
        return value.dump() + "\n";
    } catch (const nlohmann::json::exception&) {
        return fallback + "\n";
    }
}

} // namespace

std::string_view rawValue(BootProtocol boot) {
    switch (boot) {
    case BootProtocol::shell:
        return "shell";
    case BootProtocol::legacy:
        return "legacy";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

std::optional<BootProtocol> forcedBootProtocol(const Environment& environment) {
    const auto found = environment.find(bootVariable);
    if (found == environment.end()) {
        return std::nullopt;
    }
    for (const auto boot : {BootProtocol::shell, BootProtocol::legacy}) {
        // The match is exact and case-sensitive: "Shell" or a trailing space forces nothing.
        if (found->second == rawValue(boot)) {
            return boot;
        }
    }
    return std::nullopt;
}

bool coreRejectedBootFlag(std::span<const std::string> lines) {
    for (const auto& line : lines) {
        // Both fragments must occur in the same line; spread over two lines they do not count.
        if (line.find("unknown argument") != std::string::npos &&
            line.find("--boot-stdin") != std::string::npos) {
            return true;
        }
    }
    return false;
}

const std::set<std::string>& CoreLaunchSpec::shellOnlyVariables() {
    static const std::set<std::string> variables{
        "OSTREL_CODE_CORE_BIN",         "OSTREL_CODE_DEV",      "OSTREL_CODE_REPO", "OSTREL_CODE_DENO",
        "OSTREL_CODE_KEYCHAIN_SERVICE", "OSTREL_CODE_SELFTEST", bootVariable,
    };
    return variables;
}

CoreLaunchSpec CoreLaunchSpec::make(const CoreSource& source, int port, const std::string& token,
                                    const ProviderKeys& secrets, const Environment& baseEnvironment,
                                    BootProtocol boot) {
    CoreLaunchSpec spec;
    spec.environment = baseEnvironment;
    for (const auto& variable : shellOnlyVariables()) {
        spec.environment.erase(variable);
    }
    // An inherited token is removed for both protocols before the legacy one sets its own, so in a
    // shell boot this variable is absent and the token travels on standard input only.
    spec.environment.erase(std::string(tokenVariable));
    if (boot == BootProtocol::legacy) {
        spec.environment[std::string(tokenVariable)] = token;
    }

    if (const auto* binary = std::get_if<CoreSource::Binary>(&source.value)) {
        spec.executable = binary->executable;
        spec.environment[webDirVariable] = binary->webDir.string();
    } else {
        const auto& task = std::get<CoreSource::DenoTask>(source.value);
        spec.executable = task.deno;
        // These go in before the shared flags below, which are appended. With port 8123 and the
        // shell protocol the result is: task start -- --port 8123 --boot-stdin.
        spec.arguments = {"task", "start", "--"};
        spec.currentDirectory = task.repoRoot;
        if (task.webDir) {
            spec.environment[webDirVariable] = task.webDir->string();
        } else {
            // Without a directory of its own the task must not pick up one inherited from the base
            // environment.
            spec.environment.erase(webDirVariable);
        }
    }

    spec.arguments.insert(spec.arguments.end(), {"--port", std::to_string(port)});
    if (boot == BootProtocol::shell) {
        spec.arguments.emplace_back("--boot-stdin");
        spec.stdinPayload = bootPayload(token, secrets);
    } else {
        spec.arguments.emplace_back("--secrets-stdin");
        spec.stdinPayload = secretsPayload(secrets);
    }
    return spec;
}

std::string CoreLaunchSpec::bootPayload(const std::string& token, const ProviderKeys& secrets) {
    // Each inner pair starts with a string, so the braces build a JSON object, and a map without
    // entries is still written as {}. If serialising fails, the payload is a bare line feed.
    return jsonLine({{"secrets", nlohmann::json(filtered(secrets))}, {"token", token}}, "");
}

std::string CoreLaunchSpec::secretsPayload(const ProviderKeys& secrets) {
    return jsonLine(nlohmann::json(filtered(secrets)), "{}");
}

ProviderKeys CoreLaunchSpec::filtered(const ProviderKeys& secrets) {
    ProviderKeys kept;
    for (const auto& [provider, key] : secrets) {
        if (!key.empty() && ProviderID::isValid(provider)) {
            kept.emplace(provider, key);
        }
    }
    return kept;
}

} // namespace ostrel
