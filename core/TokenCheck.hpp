#pragma once

#include <string>
#include <string_view>

namespace ostrel::core {

// Whether a request presents the launch token. Comparisons take the same time wherever the texts differ,
// so that a local attacker cannot find the token by timing.
class TokenCheck {
public:
    explicit TokenCheck(std::string token) : token_(std::move(token)) {}

    bool matches(std::string_view candidate) const noexcept;
    // An "Authorization" header value of the form "Bearer <token>".
    bool acceptsAuthorization(std::string_view header) const noexcept;

    const std::string& token() const noexcept { return token_; }

private:
    std::string token_;
};

} // namespace ostrel::core
