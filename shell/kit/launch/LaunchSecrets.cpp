/*
 * Makes text tokens by drawing random bytes and encoding them, three bytes to four characters,
 * with a shorter group for the rest.
 */
#include "launch/LaunchSecrets.hpp"

#include "base/RandomBytes.hpp"

#include <cstdlib>

namespace ostrel::LaunchSecrets {

std::string makeToken(int byteCount) {
    // Tested before the cast, which would turn a negative count into a huge size.
    if (byteCount < 0) {
        std::abort();
    }
    // A core must never start with a weak or empty token: randomBytes stops the program rather.
    return base64URL(randomBytes(static_cast<std::size_t>(byteCount)));
}

std::string base64URL(std::string_view bytes) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    // Rounds the length up: 16 bytes need (64 + 2) / 3 = 22 characters.
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t index = 0;
    for (; index + 3 <= bytes.size(); index += 3) {
        // Plain char may be signed; without the cast to unsigned char, a byte such as 0xFF would
        // spread ones into the bits of its neighbours.
        const auto group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index])) << 16 |
                           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index + 1])) << 8 |
                           static_cast<unsigned char>(bytes[index + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) {
            text.push_back(alphabet[group >> shift & 0x3F]);
        }
    }
    // One byte left gives two characters, two give three, with the missing low bits zero: 0xFF
    // alone gives the digits 63 and 48, "_w".
    const auto rest = bytes.size() - index;
    if (rest > 0) {
        auto group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index])) << 16;
        if (rest == 2) {
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index + 1])) << 8;
        }
        // The padding "=" of standard Base64 is left out.
        for (std::size_t digit = 0; digit <= rest; ++digit) {
            text.push_back(alphabet[group >> (18 - 6 * digit) & 0x3F]);
        }
    }
    return text;
}

} // namespace ostrel::LaunchSecrets
