#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

// Ed25519 signatures of released builds. The maker signs each download with a private key that never
// leaves the release machine (scripts/sign-release); the build carries the public key, and the updater
// unpacks nothing whose signature does not match it.
namespace ostrel::ReleaseSignature {

inline constexpr std::size_t keySize = 32;
inline constexpr std::size_t signatureSize = 64;
using PublicKey = std::array<unsigned char, keySize>;

// A raw public key written in base64 (44 characters); nothing for anything else.
std::optional<PublicKey> publicKey(std::string_view base64);

// Whether signature is the key's signature of exactly these bytes.
bool verify(std::span<const unsigned char> message, std::span<const unsigned char> signature,
            const PublicKey& key);

// The same for a file's whole contents, read through the open descriptor. Throws std::system_error when
// the file cannot be read.
bool verifyFile(int descriptor, std::span<const unsigned char> signature, const PublicKey& key);

} // namespace ostrel::ReleaseSignature
