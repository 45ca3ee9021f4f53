/*
 * Lists the ids in withKeys and checks the form of an identifier, which need not be in that list.
 */
#include "launch/ProviderID.hpp"

#include <algorithm>

namespace ostrel::ProviderID {

std::vector<std::string> keyed() {
    std::vector<std::string> identifiers;
    for (const auto& provider : withKeys) {
        identifiers.emplace_back(provider.id);
    }
    return identifiers;
}

bool isValid(std::string_view identifier) {
    if (identifier.empty() || identifier.size() > 32) {
        return false;
    }
    // Upper case and non-ASCII bytes fail: "openai" passes, "OpenAI" does not.
    return std::all_of(identifier.begin(), identifier.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

} // namespace ostrel::ProviderID
