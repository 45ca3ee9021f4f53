#pragma once

#include <string>
#include <string_view>

namespace ostrel::core {

// Whether a request presents the launch token. Comparisons take the same time wherever the texts differ,
// so that a local attacker cannot find the token by timing.
class TokenCheck {
public:
    // The shell's token is 32 random bytes in URL-safe Base64 without padding.
    static constexpr std::size_t minimumLength = 43;
    // At least minimumLength characters, each of A-Z, a-z, 0-9, "-" and "_", as the shell makes it; a
    // shorter token would be easier to guess, and other characters would not survive the page's address.
    static bool isWellFormed(std::string_view token) noexcept;

    explicit TokenCheck(std::string token) : token_(std::move(token)) {}

    bool matches(std::string_view candidate) const noexcept;
    // An "Authorization" header value of the form "Bearer <token>".
    bool acceptsAuthorization(std::string_view header) const noexcept;

    const std::string& token() const noexcept { return token_; }

private:
    std::string token_;
};

} // namespace ostrel::core
