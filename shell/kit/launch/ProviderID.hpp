#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::ProviderID {

struct Provider {
    std::string_view id;
    std::string_view label;
};

// The providers whose keys the shell stores, in menu order.
inline constexpr std::array<Provider, 2> withKeys{{{"anthropic", "Anthropic"}, {"openai", "OpenAI"}}};

// The identifiers of withKeys, in the same order.
std::vector<std::string> keyed();

// 1 to 32 characters, each a-z, 0-9, "_" or "-".
bool isValid(std::string_view identifier);

} // namespace ostrel::ProviderID
