/*
 * Checks release signatures with a fresh SigningKey in each test. The key's public half goes
 * through ReleaseSignature::publicKey to get its decoded form, and its signatures go to verify for
 * bytes in memory or to verifyFile for an open descriptor. Malformed key text must give nullopt, a
 * signature that does not match gives false, and a failed read throws.
 */
#include "support/ReleaseFixtures.hpp"
#include "support/TemporaryFolder.hpp"
#include "update/ReleaseSignature.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

using namespace ostrel;
using namespace ostrel::testing;

namespace {

// The span borrows the string's memory. A temporary such as key.sign(contents) lives until the end
// of the full expression, so it can go straight into a verify call.
std::span<const unsigned char> bytes(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

} // namespace

TEST(ReleaseSignature, PublicKeyIsCanonicalBase64OfThirtyTwoBytes) {
    const SigningKey key;
    const std::string good = key.publicKey();
    ASSERT_EQ(good.size(), 44u);
    EXPECT_TRUE(ReleaseSignature::publicKey(good));

    // The last character before the padding carries two bits that encode nothing; set, they spell the same
    // key another way.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string unusedBitsSet = good;
    // Thirty-two bytes are 256 bits and the 43 characters before the padding hold 258, so index 42
    // has two spare low bits. In a canonical key they are zero; the | 1 turns 'A' (0) into 'B'
    // (1).
    unusedBitsSet[42] = alphabet[alphabet.find(good[42]) | 1];
    const std::string cases[] = {
        "",
        good.substr(0, 43),
        good + "=",
        good.substr(0, 43) + "A", // no padding where there must be
        "!" + good.substr(1),     // not base64
        std::string(44, '='),
        " " + good.substr(1),
        unusedBitsSet,
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ReleaseSignature::publicKey(text), std::nullopt);
    }
}

TEST(ReleaseSignature, Verify) {
    const SigningKey key;
    const SigningKey otherKey;
    const auto publicKey = *ReleaseSignature::publicKey(key.publicKey());
    const std::string message = "the release archive";
    const std::string signature = key.sign(message);

    std::string flippedMessage = message;
    flippedMessage[0] ^= 1;
    std::string flippedSignature = signature;
    flippedSignature[10] ^= 1;
    struct Case {
        const char* name;
        std::string message;
        std::string signature;
        bool expected;
    };
    const Case cases[] = {
        {"good", message, signature, true},
        {"message changed", flippedMessage, signature, false},
        {"message longer", message + "x", signature, false},
        {"signature changed", message, flippedSignature, false},
        {"signature short", message, signature.substr(0, 63), false},
        {"signature long", message, signature + "x", false},
        {"no signature", message, "", false},
        {"another key's", message, otherKey.sign(message), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReleaseSignature::verify(bytes(c.message), bytes(c.signature), publicKey), c.expected);
    }
}

TEST(ReleaseSignature, VerifiesAWholeFile) {
    const SigningKey key;
    const auto publicKey = *ReleaseSignature::publicKey(key.publicKey());
    TemporaryFolder folder;
    // Three MiB plus 7 is an odd length, so reading in even-sized blocks ends with a partial one.
    const std::string contents(3 * 1024 * 1024 + 7, 'z');
    std::ofstream(folder.path() / "file", std::ios::binary) << contents;
    std::ofstream(folder.path() / "empty", std::ios::binary);
    const int file = ::open((folder.path() / "file").c_str(), O_RDONLY | O_CLOEXEC);
    const int empty = ::open((folder.path() / "empty").c_str(), O_RDONLY | O_CLOEXEC);

    EXPECT_TRUE(ReleaseSignature::verifyFile(file, bytes(key.sign(contents)), publicKey));
    // The contents are one repeated letter, so dropping the first leaves a message that differs in
    // length alone.
    EXPECT_FALSE(ReleaseSignature::verifyFile(file, bytes(key.sign(contents.substr(1))), publicKey));
    EXPECT_TRUE(ReleaseSignature::verifyFile(empty, bytes(key.sign("")), publicKey));
    EXPECT_FALSE(ReleaseSignature::verifyFile(empty, bytes(key.sign("x")), publicKey));
    ::close(file);
    ::close(empty);
    // Reading a closed descriptor fails, and that must surface as an exception, not as false,
    // which would mean a bad signature.
    EXPECT_THROW(ReleaseSignature::verifyFile(file, bytes(key.sign(contents)), publicKey), std::system_error);
}
