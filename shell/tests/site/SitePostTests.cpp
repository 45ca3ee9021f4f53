/*
 * Sends real requests with SitePost to a small server on the loopback address and checks both
 * sides: what the server received and what the caller gets back. An HTTP answer of any tested
 * status is returned as a value, while a failure to get one is thrown as a CurlFailure with curl's
 * code. The last test makes sure that proxy settings do not redirect loopback traffic.
 */
#include "base/CurlError.hpp"
#include "site/SitePost.hpp"
#include "support/RawHTTPServer.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace ostrel;
using ostrel::testing::RawHTTPServer;

namespace {

// Builds the same small JSON request for each test; only the port and the time-out differ.
SitePost::Request request(int port, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    return {"http://127.0.0.1:" + std::to_string(port) + "/api/v1/reviews",
            R"({"rating":5})",
            {"Content-Type: application/json", "Accept: application/json"},
            timeout};
}

} // namespace

TEST(SitePost, PostsTheBodyWithTheHeaders) {
    RawHTTPServer server(RawHTTPServer::answer(201, R"({"id":"r1"})"));
    EXPECT_EQ(SitePost::send(request(server.port())), (SitePost::Answer{201, R"({"id":"r1"})"}));
    const auto requests = server.requests();
    // Stops before the first element is read if no request arrived, and also catches one that was
    // sent twice.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/v1/reviews");
    // Header names are looked up in lower case, although the request spells them with capitals.
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"rating":5})");
}

TEST(SitePost, EveryHTTPAnswerComesBackWithItsStatus) {
    // One byte over the limit, the smallest answer that has to be cut off. The last case below has
    // exactly the limit and must come back whole.
    const std::string large(SitePost::maximumAnswerBytes + 1, 'x');
    struct Case {
        RawHTTPServer::Reply reply;
        SitePost::Answer expected;
    };
    const Case cases[] = {
        {RawHTTPServer::answer(400, "Bad Request"), {400, "Bad Request"}},
        {RawHTTPServer::answer(409, R"({"error":"exists"})"), {409, R"({"error":"exists"})"}},
        {RawHTTPServer::answer(500, ""), {500, ""}},
        {RawHTTPServer::answer(302, "", "Location: http://127.0.0.1:1/\r\n"), {302, ""}}, // not followed
        // Megabytes where a small object belongs: cut off unread, the status stands.
        {RawHTTPServer::answer(400, large), {400, ""}},
        {RawHTTPServer::answer(201, std::string(4 * 1024 * 1024, '{')), {201, ""}},
        {RawHTTPServer::answer(400, std::string(SitePost::maximumAnswerBytes, 'y')),
         {400, std::string(SitePost::maximumAnswerBytes, 'y')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.status);
        RawHTTPServer server(c.reply);
        EXPECT_EQ(SitePost::send(request(server.port())), c.expected);
    }
}

TEST(SitePost, NoHTTPAnswerThrows) {
    // A case without a reply runs without a server, so the connection itself fails.
    struct Case {
        const char* name;
        std::optional<RawHTTPServer::Reply> reply;
        CURLcode code;
    };
    const Case cases[] = {
        {"nobody listens", std::nullopt, CURLE_COULDNT_CONNECT},
        {"not HTTP", RawHTTPServer::Reply{"hello\r\n\r\n"},
         CURLE_UNSUPPORTED_PROTOCOL}, // as HTTP/0.9, refused
        {"closed without a word", RawHTTPServer::Reply{""}, CURLE_GOT_NOTHING},
        {"silent until the time-out", RawHTTPServer::Reply{"", true}, CURLE_OPERATION_TIMEDOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the if so that the server lives until the request is over.
        std::optional<RawHTTPServer> server;
        if (c.reply) {
            server.emplace(*c.reply);
        }
        const int port = server ? server->port() : ostrel::testing::freedLoopbackPort();
        try {
            // One second instead of the default 20 keeps the silent case short.
            SitePost::send(request(port, std::chrono::seconds(1)));
            ADD_FAILURE() << "an answer came back";
        } catch (const CurlFailure& failure) {
            // Error codes compare by category as well as number, so an equal number from another
            // source would not match.
            EXPECT_EQ(failure.code(), std::error_code(c.code, curlCategory())) << failure.what();
        }
    }
}

TEST(SitePost, AProxyOfTheEnvironmentNeverSeesLoopbackTraffic) {
    // Nothing listens on this port, so a request that went through the proxy would fail to connect
    // and throw. Getting 204 back shows that the server was reached directly.
    const std::string deadProxy = "http://127.0.0.1:" + std::to_string(ostrel::testing::freedLoopbackPort());
    ::setenv("http_proxy", deadProxy.c_str(), 1);
    ::setenv("ALL_PROXY", deadProxy.c_str(), 1);
    RawHTTPServer server(RawHTTPServer::answer(204, ""));
    EXPECT_EQ(SitePost::send(request(server.port())).status, 204);
    ::unsetenv("http_proxy");
    ::unsetenv("ALL_PROXY");
}
