/*
 * Checks Ed25519 signatures with OpenSSL and parses the public key they are checked against.
 * publicKey turns base64 text into the raw key, verify checks a signature over bytes in memory,
 * and verifyFile maps a file and hands its bytes to verify. A malformed key text or a signature
 * that does not match is an ordinary result; an exception means that the file could not be read.
 */
#include "update/ReleaseSignature.hpp"

#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

namespace ostrel::ReleaseSignature {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// A read-only view of a whole file, unmapped when done.
class Mapping {
public:
    Mapping(int descriptor, std::size_t size) : size_(size) {
        address_ = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, descriptor, 0);
        // When this throws, the destructor does not run, so munmap is never given MAP_FAILED.
        if (address_ == MAP_FAILED) {
            throw std::system_error(errno, std::generic_category(), "cannot read the download");
        }
    }
    ~Mapping() { ::munmap(address_, size_); }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    // The span points into the mapping and is valid only while this object lives.
    std::span<const unsigned char> bytes() const {
        return {static_cast<const unsigned char*>(address_), size_};
    }

private:
    void* address_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace

std::optional<PublicKey> publicKey(std::string_view base64) {
    // 32 bytes fill ten groups of three and leave two over: 4 * (34 / 3) = 44 characters, which
    // decode to 33 bytes, the key and one padding byte.
    constexpr std::size_t encodedSize = 4 * ((keySize + 2) / 3);
    if (base64.size() != encodedSize) {
        return std::nullopt;
    }
    // EVP_DecodeBlock decodes whole groups of four and keeps the padding's zero byte.
    std::array<unsigned char, 3 * encodedSize / 4> decoded{};
    if (EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                        static_cast<int>(base64.size())) != static_cast<int>(decoded.size())) {
        return std::nullopt;
    }
    PublicKey key{};
    std::copy_n(decoded.begin(), keySize, key.begin());
    // Only the one canonical spelling: the text must be what encoding the key gives back.
    std::array<char, encodedSize + 1> encoded{};
    // The last group's three characters carry 18 bits for 16 bits of key, so four spellings decode
    // alike and encoding picks one. The buffer's extra byte takes the terminating zero that
    // EVP_EncodeBlock writes.
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), key.data(), static_cast<int>(keySize));
    if (std::string_view(encoded.data(), encodedSize) != base64) {
        return std::nullopt;
    }
    return key;
}

bool verify(std::span<const unsigned char> message, std::span<const unsigned char> signature,
            const PublicKey& key) {
    if (signature.size() != signatureSize) {
        return false;
    }
    const Key publicKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
                        &EVP_PKEY_free);
    const Context context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest stays null because Ed25519 does its own hashing. A failure inside OpenSSL gives
    // false, the same as a mismatch.
    if (!publicKey || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

bool verifyFile(int descriptor, std::span<const unsigned char> signature, const PublicKey& key) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot read the download");
    }
    if (status.st_size == 0) {
        return verify({}, signature, key); // mmap refuses an empty file
    }
    // Ed25519 signs the message as a whole, so the whole file is looked at at once.
    const Mapping mapping(descriptor, static_cast<std::size_t>(status.st_size));
    return verify(mapping.bytes(), signature, key);
}

} // namespace ostrel::ReleaseSignature
