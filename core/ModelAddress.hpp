#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ostrel::core {

// Where the providers are reached. Their addresses are fixed; tests point both at a stand-in on this
// machine with OSTREL_CODE_PROVIDER_ROOT, which is honoured only for an http root on a loopback address,
// so that nothing but a local server can ever stand in for a provider.
struct ProviderRoots {
    std::string anthropic = "https://api.anthropic.com/";
    std::string openai = "https://api.openai.com/";

    static ProviderRoots fromEnvironment(const std::function<void(const std::string&)>& log);
};

namespace ModelAddress {

// Whether `host` (as in an address, IPv6 in brackets) names this machine: 127.0.0.0/8, ::1 or localhost.
bool isLoopbackHost(const std::string& host);

// The address of an OpenAI-compatible server as the user typed it, checked and without a trailing "/":
// http only on a loopback host (a key-less local server), https anywhere else; no user name or password
// in it, no query or fragment. Nothing when it breaks a rule; `problem` then says which in plain words.
std::optional<std::string> checkCompatible(const std::string& address, std::string& problem);

} // namespace ModelAddress

} // namespace ostrel::core
