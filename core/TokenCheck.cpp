#include "TokenCheck.hpp"

#include <algorithm>

namespace ostrel::core {

bool TokenCheck::isWellFormed(std::string_view token) noexcept {
    return token.size() >= minimumLength && std::ranges::all_of(token, [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
           });
}

bool TokenCheck::matches(std::string_view candidate) const noexcept {
    // Walk the whole candidate regardless of where it differs; only its length leaks, which the
    // fixed-length token does not make secret.
    unsigned char difference = candidate.size() == token_.size() ? 0 : 1;
    for (std::size_t i = 0; i < candidate.size(); ++i) {
        const char expected = token_.empty() ? '\0' : token_[i % token_.size()];
        difference |= static_cast<unsigned char>(candidate[i] ^ expected);
    }
    return difference == 0 && !token_.empty();
}

bool TokenCheck::acceptsAuthorization(std::string_view header) const noexcept {
    constexpr std::string_view scheme = "Bearer ";
    if (header.substr(0, scheme.size()) != scheme) {
        return false;
    }
    return matches(header.substr(scheme.size()));
}

} // namespace ostrel::core
