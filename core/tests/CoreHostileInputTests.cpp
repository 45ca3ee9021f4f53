// What a hostile local client with the token sends: addresses that are not valid UTF-8 and bodies over the
// limit in every framing. The core answers each with a client error and keeps serving.

#include "RawConnection.hpp"
#include "RunningCore.hpp"

#include <gtest/gtest.h>

namespace ostrel::coretest {
namespace {

using nlohmann::json;

// 1 MiB, or 1,048,576 bytes. The exact-limit test relies on this being the largest body the core
// accepts.
constexpr std::size_t limit = 1 << 20;

// Chunk sizes are written in hexadecimal: 16384 becomes "4000". A 64-bit size needs at most 16
// digits, so the buffer has room to spare.
std::string hex(std::size_t value) {
    char text[20];
    std::snprintf(text, sizeof text, "%zx", value);
    return text;
}

// The data must not be empty, because a chunk of size 0 marks the end of the body.
std::string chunk(std::string_view data) {
    return hex(data.size()) + "\r\n" + std::string(data) + "\r\n";
}

// The body in chunks of at most 16 KiB, and the last chunk.
std::string chunked(std::string_view body) {
    std::string framed;
    // substr shortens the last piece by itself. A body of limit + 1 bytes gives 64 full chunks and
    // one of a single byte.
    for (std::size_t at = 0; at < body.size(); at += 16 << 10) {
        framed += chunk(body.substr(at, 16 << 10));
    }
    return framed + "0\r\n\r\n";
}

// The framing is either empty or complete header lines with their own line ends, since the line
// end added after it closes the head.
std::string requestHead(const RunningCore& core, const std::string& target, const std::string& framing) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(core.port) +
           "\r\nAuthorization: Bearer " + core.token + "\r\nContent-Type: application/json\r\n" + framing +
           "\r\n";
}

// Builds valid JSON of exactly the given size. The frame around the title takes 12 bytes, so a
// limit of 1,048,576 leaves 1,048,564 for the x's. A size below 12 would wrap around in the
// unsigned subtraction.
std::string titleBody(std::size_t size) {
    const std::string open = "{\"title\":\"", close = "\"}";
    return open + std::string(size - open.size() - close.size(), 'x') + close;
}

TEST(CoreHostileInput, AnAddressThatIsNotUtf8IsAClientErrorOnEveryRoute) {
    RunningCore core;
    const std::string invalid = "The address holds text that is not valid UTF-8.";
    struct Case {
        const char* method;
        const char* path;
        std::optional<std::string> body;
        long status;
        std::string message;
    };
    // The addresses are invalid in different ways: %FF never occurs in UTF-8, %C0%80 is an
    // overlong form, %ED%A0%80 is a surrogate, %F4%90%80%80 lies above U+10FFFF and %E2%82 breaks
    // off early. Known routes answer 400. Unknown ones answer 404 and repeat the address with
    // U+FFFD in place of the bad bytes, so the answer itself stays valid.
    const Case cases[] = {
        {"GET", "/api/conversations/%FF%FE", std::nullopt, 400, invalid},
        {"DELETE", "/api/conversations/%FF", std::nullopt, 400, invalid},
        {"POST", "/api/conversations/%FF/messages", R"({"text":"hi"})", 400, invalid},
        {"POST", "/api/conversations/c-1/permissions/%C0%80", R"({"approved":true})", 400, invalid},
        {"GET", "/api/projects/%ED%A0%80/conversations", std::nullopt, 400, invalid},
        {"POST", "/api/projects/%FF/conversations", "{}", 400, invalid},
        {"DELETE", "/api/projects/%FF", std::nullopt, 400, invalid},
        {"PUT", "/api/providers/%FF/secret", R"({"value":"k"})", 400, invalid},
        {"DELETE", "/api/providers/%F4%90%80%80/secret", std::nullopt, 400, invalid},
        {"GET", "/api/%FF", std::nullopt, 404, "There is no GET /api/\uFFFD."},
        {"PATCH", "/api/%E2%82", "{}", 404, "There is no PATCH /api/\uFFFD\uFFFD."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const auto response =
            send(core.port, {c.method, c.path, c.body, {{"Authorization", "Bearer " + core.token}}});
        EXPECT_EQ(response.status, c.status) << response.error;
        EXPECT_EQ(response.errorMessage(), c.message);
    }
    // A path outside /api goes without a token and gets its 404 as plain text, with the same
    // replacement.
    const auto file = send(core.port, {"GET", "/%FF.js", std::nullopt, {}});
    EXPECT_EQ(file.status, 404);
    EXPECT_EQ(file.body, "There is no GET /\uFFFD.js.\n");
    EXPECT_EQ(core.api("GET", "/api/health").status, 200);
}

TEST(CoreHostileInput, AnOversizedBodyIsRefusedBeforeItIsReadInEveryFraming) {
    RunningCore core;
    const std::string projectID =
        core.api("POST", "/api/projects", json{{"path", core.folder.path().string()}}).json()["id"];
    const std::string target = "/api/projects/" + projectID + "/conversations";
    // 64 MiB is 64 times the limit and goes out in 1024 pieces of 64 KiB. That leaves ample room
    // to see the answer arrive before the body is through.
    constexpr std::size_t bodyBytes = 64 << 20;
    constexpr std::size_t piece = 64 << 10;
    struct Case {
        const char* name;
        std::string framing;
        bool chunks;
    };
    // The first framing announces the size, so the head alone is enough to refuse it. The other
    // two do not, so the core has to notice the excess while bytes arrive.
    const Case cases[] = {
        {"declared length", "Content-Length: " + std::to_string(bodyBytes) + "\r\n", false},
        {"chunked", "Transfer-Encoding: chunked\r\n", true},
        {"read to the end", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(core.port);
        ASSERT_TRUE(connection.send(requestHead(core, target, c.framing)));
        const std::string body = titleBody(bodyBytes);
        std::size_t sent = 0;
        while (sent < bodyBytes && !connection.answerArrived()) {
            const auto part = std::string_view(body).substr(sent, piece);
            // A failed send is not a test failure: the core may close the connection once it has
            // refused the body. The status is still read below.
            if (!connection.send(c.chunks ? chunk(part) : std::string(part))) {
                break;
            }
            sent += part.size();
        }
        // Reached only when the core took everything. The closing chunk completes the request, so
        // that it can be answered and the check below reports the real problem.
        if (sent == bodyBytes && c.chunks) {
            connection.send("0\r\n\r\n");
        }
        EXPECT_LT(sent, bodyBytes) << "the core read the whole body before it answered";
        EXPECT_EQ(connection.readStatus(), 413);
    }
    // A refused body must leave nothing behind, not even a conversation without a title.
    EXPECT_EQ(core.api("GET", target).json(), json::array());
    EXPECT_EQ(core.api("GET", "/api/health").status, 200);
}

TEST(CoreHostileInput, TheLimitIsExactForChunkedBodies) {
    RunningCore core;
    const std::string projectID =
        core.api("POST", "/api/projects", json{{"path", core.folder.path().string()}}).json()["id"];
    const std::string target = "/api/projects/" + projectID + "/conversations";
    // The bodies differ by one byte and are both valid JSON, so size alone decides. The accepted
    // one is larger than the limit on the wire, which shows that chunk headers are not counted.
    const std::pair<std::size_t, int> cases[] = {{limit + 1, 413}, {limit, 201}};
    for (const auto& [size, status] : cases) {
        SCOPED_TRACE(size);
        RawConnection connection(core.port);
        ASSERT_TRUE(connection.send(requestHead(core, target, "Transfer-Encoding: chunked\r\n") +
                                    chunked(titleBody(size))));
        EXPECT_EQ(connection.readStatus(), status);
    }
    // One conversation in total: the accepted body made it and the refused one did not.
    EXPECT_EQ(core.api("GET", target).json().size(), 1U);
}

TEST(CoreHostileInput, ARequestThatNamesTwoHostsIsRefused) {
    RunningCore core;
    const std::string own = "Host: 127.0.0.1:" + std::to_string(core.port) + "\r\n";
    // Two Host headers are refused even when they are equal, and in either order when they differ.
    // The last case has a single one and shows that the rest of the request is acceptable.
    const std::pair<std::string, int> cases[] = {
        {own + own, 400},
        {own + "Host: evil.example\r\n", 400},
        {"Host: evil.example\r\n" + own, 400},
        {own, 200},
    };
    for (const auto& [hosts, status] : cases) {
        SCOPED_TRACE(hosts);
        RawConnection connection(core.port);
        ASSERT_TRUE(connection.send("GET /api/health HTTP/1.1\r\n" + hosts + "Authorization: Bearer " +
                                    core.token + "\r\nConnection: close\r\n\r\n"));
        EXPECT_EQ(connection.readStatus(), status);
    }
}

} // namespace
} // namespace ostrel::coretest
