/*
 * Runs the manifest fetch against a local server that replies with prepared bytes, and checks how
 * each reply is classed. A fetch ends as a manifest, as missing, or as a failure that is blamed on
 * the transport or on the server. The tests reduce that to a short text, so a table can list reply
 * and result side by side. Two further tests look at the request that was sent and at giving up
 * early.
 */
#include "support/RawHTTPServer.hpp"
#include "update/ManifestFetch.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using ostrel::testing::RawHTTPServer;

namespace {

using Kind = ManifestFetch::Failure::Kind;

const char* const validManifest =
    R"({"version": "1.4", "build": 140, "download": "https://ostrel.example/code", "file": "https://ostrel.example/code-1.4.tar.gz"})";

std::string url(const RawHTTPServer& server) {
    return "http://127.0.0.1:" + std::to_string(server.port()) + "/updates/code-linux.json";
}

// What a fetch came to, as one comparable text.
std::string outcome(const ManifestFetch::Outcome& result) {
    if (const auto* manifest = std::get_if<UpdateManifest>(&result)) {
        return "manifest " + std::to_string(manifest->build);
    }
    if (std::holds_alternative<ManifestFetch::Missing>(result)) {
        return "missing";
    }
    // The two other alternatives are dealt with above, so std::get finds a Failure here.
    return std::get<ManifestFetch::Failure>(result).kind == Kind::transport ? "transport" : "server";
}

} // namespace

TEST(ManifestFetch, Outcomes) {
    struct Case {
        const char* name;
        RawHTTPServer::Reply reply;
        const char* expected;
    };
    // The status counts before the body: a 500 fails although its manifest is valid. "Cut short"
    // promises 500 bytes and delivers 10, which is a transport failure, while bytes that are not
    // HTTP are the server's. The large reply puts 2 MiB of spaces before a valid manifest; JSON
    // permits them, so only the size can make it fail.
    const Case cases[] = {
        {"a manifest", RawHTTPServer::answer(200, validManifest), "manifest 140"},
        {"no manifest", RawHTTPServer::answer(404, "<html>not here</html>"), "missing"},
        {"not a manifest", RawHTTPServer::answer(200, R"({"version": "1.4"})"), "server"},
        {"an empty answer", RawHTTPServer::answer(200, ""), "server"},
        {"a server error", RawHTTPServer::answer(500, validManifest), "server"},
        {"a redirect to plain http",
         RawHTTPServer::answer(302, "", "Location: http://127.0.0.1:1/updates/code-linux.json\r\n"),
         "transport"},
        {"not HTTP", {"SSH-2.0-OpenSSH_9.2\r\n"}, "server"},
        {"cut short", {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"version\""}, "transport"},
        {"too large", RawHTTPServer::answer(200, std::string(2 * 1024 * 1024, ' ') + validManifest),
         "server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHTTPServer server(c.reply);
        EXPECT_EQ(outcome(ManifestFetch::fetch(url(server))), c.expected);
    }
    // Nothing listens on the port, so the connection itself fails and no reply exists to be
    // classed.
    EXPECT_EQ(outcome(ManifestFetch::fetch(
                  "http://127.0.0.1:" + std::to_string(ostrel::testing::freedLoopbackPort()) + "/")),
              "transport");
}

TEST(ManifestFetch, SendsTheUserAgent) {
    RawHTTPServer server(RawHTTPServer::answer(200, validManifest));
    const auto result = ManifestFetch::fetch(url(server));
    ASSERT_TRUE(std::holds_alternative<UpdateManifest>(result));
    EXPECT_EQ(std::get<UpdateManifest>(result).file, "https://ostrel.example/code-1.4.tar.gz");
    const auto requests = server.requests();
    // Has to be an ASSERT, because the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/updates/code-linux.json");
    // The server stores header names in lower case, so the lookup must use that form.
    EXPECT_EQ(requests[0].headers.at("user-agent"), "Ostrel Code");
}

TEST(ManifestFetch, AnAbandonedCheckStopsWithoutWaitingForTheSite) {
    // One of 100 promised bytes arrives and the connection then stays open. The flag is already
    // set when the fetch starts, so it need not wait for the other 99, and giving up counts as a
    // transport failure.
    RawHTTPServer server({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{", true});
    const std::atomic<bool> abandon{true};
    EXPECT_EQ(outcome(ManifestFetch::fetch(url(server), &abandon)), "transport");
}
