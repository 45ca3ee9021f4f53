/*
 * Checks the random tokens, their Base64 text form and the choice of a free loopback port, each
 * against its real implementation.
 */
#include "launch/LaunchSecrets.hpp"
#include "launch/PortPicker.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>

using namespace ostrel;

TEST(LaunchSecrets, Base64URL) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    // No padding is written, so 1, 2 and 3 bytes give 2, 3 and 4 characters. FB FF BF splits into
    // the six-bit values 62, 63, 62, 63, which shows both characters that differ from plain
    // Base64. The zero bytes need an explicit length, or the string would end before the first.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {"fooba", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF\xBF", "-_-_"},
        {std::string("\0\0", 2), "AAA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(LaunchSecrets::base64URL(c.bytes), c.expected);
    }
}

TEST(LaunchSecrets, TokensAreFreshAndURLSafe) {
    std::set<std::string> tokens;
    for (int i = 0; i < 8; ++i) {
        const auto token = LaunchSecrets::makeToken(32);
        // 32 bytes are 256 bits; at 6 bits a character that takes 43 without padding.
        EXPECT_EQ(token.size(), 43U);
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        tokens.insert(token);
    }
    EXPECT_EQ(tokens.size(), 8U);
    EXPECT_EQ(LaunchSecrets::makeToken(0), "");
}

TEST(LaunchSecretsDeathTest, NegativeCountStops) {
    // The statement runs in a child process, and the empty pattern accepts whatever it prints.
    EXPECT_DEATH(LaunchSecrets::makeToken(-1), "");
}

TEST(PortPicker, ReturnsABindableLoopbackPort) {
    const auto openDescriptors = [] {
        // Listing the folder opens a descriptor of its own, but it does so in both counts, so the
        // comparison still holds.
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
    };
    const auto before = openDescriptors();
    const int port = PortPicker::freeLoopbackPort();
    EXPECT_EQ(openDescriptors(), before);
    // These stop the test at once, since the cast to 16 bits below would cut a larger value down
    // to a different port.
    ASSERT_GT(port, 0);
    ASSERT_LE(port, 65535);

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(listener);
}
