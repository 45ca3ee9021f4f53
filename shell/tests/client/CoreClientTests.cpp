/*
 * Runs CoreClient against a small local server that gives canned or computed answers, and checks
 * both sides: what the client makes of an answer, and what request the server recorded. Failures
 * come in three kinds that the tests keep apart: a transport error with a CURLcode, a CoreAPIError
 * with status and message, and a JSON exception for a body that doesn't decode. Two helpers run a
 * call and turn the first two kinds into values to compare. Tests with a table of answers start a
 * server and a client for each row, so rows don't affect one another.
 */
#include "base/CurlError.hpp"
#include "client/CoreClient.hpp"
#include "support/RawHTTPServer.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

using namespace ostrel;
using ostrel::testing::RawHTTPServer;
using json = nlohmann::json;

namespace {

const std::string token = "tok-EN_123";

// Counts without overlap, as the search resumes after the whole match: "aa" occurs once in "aaa".
// The part must not be empty, or the position would stop advancing.
std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// The CURLcode of a transport failure, or a test failure when the call did something else.
CURLcode transportFailure(const std::function<void()>& call) {
    // std::system_error derives from std::exception, so its handler has to come first.
    try {
        call();
    } catch (const std::system_error& error) {
        EXPECT_EQ(&error.code().category(), &curlCategory());
        // std::system_error adds the code's message to what() by itself, which would double it in
        // a detail that already contains it.
        EXPECT_EQ(occurrences(error.what(), error.code().message()), 1) << error.what();
        return static_cast<CURLcode>(error.code().value());
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not a transport error: " << error.what();
        return CURLE_OK;
    }
    ADD_FAILURE() << "the call succeeded";
    return CURLE_OK;
}

// Gives back a copy of the error, which outlives the handler. A call that succeeds yields nullopt
// without a failure of its own; the caller's comparison with an expected error then fails.
std::optional<CoreAPIError> apiFailure(const std::function<void()>& call) {
    try {
        call();
    } catch (const CoreAPIError& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not a CoreAPIError: " << error.what();
    }
    return std::nullopt;
}

} // namespace

TEST(CoreClient, Addresses) {
    const CoreClient client(4100, "T");
    EXPECT_EQ(client.port(), 4100);
    EXPECT_EQ(client.baseURL(), "http://127.0.0.1:4100");
    EXPECT_EQ(client.bootstrapURL().text(), "http://127.0.0.1:4100/?token=T");
    EXPECT_EQ(client.bootstrapURL("/settings", std::nullopt).text(),
              "http://127.0.0.1:4100/settings?token=T");
    EXPECT_EQ(client.bootstrapURL("/settings", "models").text(),
              "http://127.0.0.1:4100/settings?token=T#models");
    // No fragment and an empty fragment differ: nullopt leaves the URL without #, while "" ends it
    // with one. The token stays in the query, ahead of the fragment.
    EXPECT_EQ(client.bootstrapURL("/", "").text(), "http://127.0.0.1:4100/?token=T#");
}

TEST(CoreClient, FailedAnswersCarryStatusAndMessage) {
    struct Case {
        const char* name;
        RawHTTPServer::Reply reply;
        CoreAPIError expected;
    };
    // The server's message is used when error is an object with a string message; the other rows
    // fall back to "HTTP" and the status. Text that isn't HTTP at all has no status, hence 0, and
    // is expected as an API failure, not a transport one.
    const Case cases[] = {
        {"core's message",
         RawHTTPServer::answer(404, R"({"error":{"message":"no such project"}})"),
         {404, "no such project"}},
        {"error is a string", RawHTTPServer::answer(500, R"({"error":"boom"})"), {500, "HTTP 500"}},
        {"message is a number", RawHTTPServer::answer(500, R"({"error":{"message":5}})"), {500, "HTTP 500"}},
        {"html page", RawHTTPServer::answer(500, "<html><body>oops</body></html>"), {500, "HTTP 500"}},
        {"broken json", RawHTTPServer::answer(503, R"({"error":{"message":"x")"), {503, "HTTP 503"}},
        {"300", RawHTTPServer::answer(300, "[]"), {300, "HTTP 300"}},
        {"401 empty", RawHTTPServer::answer(401, ""), {401, "HTTP 401"}},
        {"not http", {"hello there\r\n\r\n"}, {0, "HTTP 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RawHTTPServer server(c.reply);
        const CoreClient client(server.port(), token);
        EXPECT_EQ(apiFailure([&] { client.projects(); }), c.expected);
    }
}

TEST(CoreClient, StatusesFrom200To299Succeed) {
    for (const int status : {200, 201, 299}) {
        SCOPED_TRACE(status);
        const RawHTTPServer server(RawHTTPServer::answer(status, R"([{"id":"p","name":"n","path":"/x"}])"));
        const CoreClient client(server.port(), token);
        EXPECT_EQ(client.projects(), (std::vector<ProjectInfo>{{"p", "n", "/x"}}));
    }
}

// 1xx answers are interim in HTTP/1.1: libcurl waits for the final one, which never comes.
TEST(CoreClient, Status199AloneFails) {
    const RawHTTPServer server(RawHTTPServer::Reply{"HTTP/1.1 199 X\r\n\r\n"});
    const CoreClient client(server.port(), token);
    EXPECT_NE(transportFailure([&] { client.projects(); }), CURLE_OK);
}

TEST(CoreClient, TransportFailures) {
    struct Case {
        const char* name;
        RawHTTPServer::Reply reply;
        CURLcode expected;
    };
    // The second answer promises 100 bytes and closes after 7. That has to show as a transport
    // failure, not as a JSON body that fails to parse.
    const Case cases[] = {
        {"closed without an answer", {""}, CURLE_GOT_NOTHING},
        {"closed mid-body", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[{\"id\":"}, CURLE_PARTIAL_FILE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RawHTTPServer server(c.reply);
        const CoreClient client(server.port(), token);
        EXPECT_EQ(transportFailure([&] { client.projects(); }), c.expected);
    }
}

TEST(CurlFailure, SaysLibcurlsMessageOnce) {
    struct Case {
        const char* detail;
        const char* expected;
    };
    // A detail that already contains libcurl's message is kept as it is; otherwise the message
    // follows after a colon. An empty detail leaves the message alone, with no leading colon.
    const Case cases[] = {
        {"", "Couldn't connect to server"},
        {"Couldn't connect to server", "Couldn't connect to server"},
        {"Failed to connect to 127.0.0.1 port 9: Couldn't connect to server",
         "Failed to connect to 127.0.0.1 port 9: Couldn't connect to server"},
        {"Connection refused", "Connection refused: Couldn't connect to server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        const CurlFailure failure(CURLE_COULDNT_CONNECT, c.detail);
        EXPECT_STREQ(failure.what(), c.expected);
        EXPECT_EQ(failure.code(), std::error_code(CURLE_COULDNT_CONNECT, curlCategory()));
    }
}

TEST(CoreClient, ConnectionRefused) {
    const CoreClient client(ostrel::testing::freedLoopbackPort(), token);
    EXPECT_EQ(transportFailure([&] { client.health(); }), CURLE_COULDNT_CONNECT);
}

// Takes the 15 seconds the client waits for data.
TEST(CoreClient, StalledAnswerTimesOut) {
    // One of ten promised bytes arrives. The connection has to stay open after it, since a close
    // would end the call with CURLE_PARTIAL_FILE instead.
    const RawHTTPServer server(RawHTTPServer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n[", true});
    const CoreClient client(server.port(), token);
    EXPECT_EQ(transportFailure([&] { client.projects(); }), CURLE_OPERATION_TIMEDOUT);
}

TEST(CoreClient, ProxySettingsOfTheEnvironmentAreIgnored) {
    // If the client followed these variables, its request would go to a port where nobody answers,
    // and health() would throw.
    const std::string deadProxy = "http://127.0.0.1:" + std::to_string(ostrel::testing::freedLoopbackPort());
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        setenv(name, deadProxy.c_str(), 1);
    }
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    const RawHTTPServer server(RawHTTPServer::answer(200, R"({"version":"1.0"})"));
    const CoreClient client(server.port(), token);
    const auto health = client.health();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(name);
    }
    EXPECT_EQ(health, (json{{"version", "1.0"}}));
}

TEST(CoreClient, RequestsCarryTokenAndContentTypeOnlyWithABody) {
    // The method picks the answer: PUT gets an empty 204, POST a project with an extra member the
    // client must ignore, and GET an empty list, which health() turns into an empty object.
    const RawHTTPServer server([](const RawHTTPServer::Request& request) {
        if (request.method == "PUT") {
            return RawHTTPServer::answer(204, "");
        }
        if (request.method == "POST") {
            return RawHTTPServer::answer(201, R"({"id":"p2","name":"two","path":"/b","extra":1})");
        }
        return RawHTTPServer::answer(200, "[]");
    });
    const CoreClient client(server.port(), token);
    // The calls must stay in the order of the expected table below, since the two are compared by
    // index.
    EXPECT_EQ(client.health(), json::object());
    EXPECT_TRUE(client.projects().empty());
    EXPECT_EQ(client.addProject("/b"), (ProjectInfo{"p2", "two", "/b"}));
    EXPECT_TRUE(client.conversations("p-1").empty());
    EXPECT_NO_THROW(client.putSecret("anthropic", "sk-\"secret\""));

    struct Expected {
        const char* method;
        const char* target;
        std::optional<json> body;
    };
    const Expected expected[] = {
        {"GET", "/api/health", std::nullopt},
        {"GET", "/api/projects", std::nullopt},
        {"POST", "/api/projects", json{{"path", "/b"}}},
        {"GET", "/api/projects/p-1/conversations", std::nullopt},
        {"PUT", "/api/providers/anthropic/secret", json{{"value", "sk-\"secret\""}}},
    };
    const auto requests = server.requests();
    // An ASSERT, because the loop indexes expected by the number of requests and would run past
    // its end if there were more.
    ASSERT_EQ(requests.size(), std::size(expected));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& request = requests[i];
        SCOPED_TRACE(request.target);
        EXPECT_EQ(request.method, expected[i].method);
        EXPECT_EQ(request.target, expected[i].target);
        EXPECT_EQ(request.headers.at("authorization"), "Bearer " + token);
        EXPECT_FALSE(request.headers.contains("cookie"));
        if (expected[i].body) {
            EXPECT_EQ(request.headers.at("content-type"), "application/json");
            // Compared as parsed JSON, so spacing and member order are free, while the quotes in
            // the secret must have been escaped to come back the same.
            EXPECT_EQ(json::parse(request.body), *expected[i].body);
        } else {
            EXPECT_FALSE(request.headers.contains("content-type"));
            EXPECT_TRUE(request.body.empty());
        }
    }
}

TEST(CoreClient, Health) {
    struct Case {
        const char* body;
        std::optional<json> expected; // nothing: the call fails with a JSON parse error
    };
    // An array counts as an empty health object even when it has elements. Numbers and strings are
    // refused with a parse error although they are valid JSON, and so is a byte that isn't UTF-8.
    const Case cases[] = {
        {R"({"version":"0.3.1","ok":true})", json{{"version", "0.3.1"}, {"ok", true}}},
        {"[]", json::object()},
        {"[1,2]", json::object()},
        {"", std::nullopt},
        {"42", std::nullopt},
        {R"("ok")", std::nullopt},
        {"ok", std::nullopt},
        {"{\"version\":\"\xff\"}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const RawHTTPServer server(RawHTTPServer::answer(200, c.body));
        const CoreClient client(server.port(), token);
        if (c.expected) {
            EXPECT_EQ(client.health(), *c.expected);
        } else {
            EXPECT_THROW(client.health(), json::parse_error);
        }
    }
}

TEST(CoreClient, Conversations) {
    // What a conversation looks like when just its two required members are usable: empty title,
    // status idle, no permissions, sequence 0.
    const std::vector<ConversationInfo> defaults = {{"c", "p", "", "idle", {}, 0}};
    struct Case {
        const char* name;
        const char* body;
        std::optional<std::vector<ConversationInfo>> expected; // nothing: the whole list fails
    };
    // id and project_id are strict, and one bad element fails the list, even after a good one. The
    // rest is lenient: ["a",1] for the permissions gives none at all instead of just a, and
    // 18446744073709551615, which is 2^64 - 1 and too big for a signed 64-bit integer, gives 0.
    const Case cases[] = {
        {"all members",
         R"([{"id":"c","project_id":"p","title":"Fix","status":"waiting","pending_permissions":["a","b"],"last_seq":7,"x":{}}])",
         std::vector<ConversationInfo>{{"c", "p", "Fix", "waiting", {"a", "b"}, 7}}},
        {"required only", R"([{"id":"c","project_id":"p"}])", defaults},
        {"wrong lenient types",
         R"([{"id":"c","project_id":"p","title":null,"status":3,"pending_permissions":["a",1],"last_seq":"7"}])",
         defaults},
        {"last_seq too large", R"([{"id":"c","project_id":"p","last_seq":18446744073709551615}])", defaults},
        {"last_seq fractional", R"([{"id":"c","project_id":"p","last_seq":1.5}])", defaults},
        {"empty", "[]", std::vector<ConversationInfo>{}},
        {"no project_id", R"([{"id":"c","project_id":"p"},{"id":"d"}])", std::nullopt},
        {"null id", R"([{"id":null,"project_id":"p"}])", std::nullopt},
        {"numeric id", R"([{"id":1,"project_id":"p"}])", std::nullopt},
        {"element not an object", R"([[]])", std::nullopt},
        {"object, not a list", R"({"id":"c","project_id":"p"})", std::nullopt},
        {"not json", "<html>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RawHTTPServer server(RawHTTPServer::answer(200, c.body));
        const CoreClient client(server.port(), token);
        if (c.expected) {
            EXPECT_EQ(client.conversations("p"), *c.expected);
        } else {
            EXPECT_THROW(client.conversations("p"), json::exception);
        }
    }
}

TEST(CoreClient, ProjectsNeedEveryMember) {
    struct Case {
        const char* body;
        bool decodes;
    };
    // Nothing is lenient here: the second row loses its good first project because the other has
    // no path. Unknown members such as "more" are ignored.
    const Case cases[] = {
        {R"([{"id":"a","name":"A","path":"/a"},{"id":"b","name":"B","path":"/b","more":[1]}])", true},
        {R"([{"id":"a","name":"A","path":"/a"},{"id":"b","name":"B"}])", false},
        {R"([{"id":"a","name":"A","path":null}])", false},
        {R"([{"id":"a","name":7,"path":"/a"}])", false},
        {R"({"projects":[]})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const RawHTTPServer server(RawHTTPServer::answer(200, c.body));
        const CoreClient client(server.port(), token);
        if (c.decodes) {
            EXPECT_EQ(client.projects(), (std::vector<ProjectInfo>{{"a", "A", "/a"}, {"b", "B", "/b"}}));
        } else {
            EXPECT_THROW(client.projects(), json::exception);
        }
    }
}

TEST(CoreClient, AddedProjectMustDecode) {
    const RawHTTPServer server(RawHTTPServer::answer(200, R"({"id":"a","name":"A"})"));
    const CoreClient client(server.port(), token);
    EXPECT_THROW(client.addProject("/a"), json::exception);
}

TEST(CoreClient, UnencodableBodyFailsBeforeSending) {
    const RawHTTPServer server(RawHTTPServer::answer(200, "{}"));
    const CoreClient client(server.port(), token);
    // A path on Linux may hold bytes that aren't UTF-8, and nlohmann::json throws type_error when
    // it serializes such a string. The empty request list shows that this happened before a
    // request reached the server.
    EXPECT_THROW(client.addProject("/home/\xff\xfe"), json::type_error);
    EXPECT_TRUE(server.requests().empty());
}

// IDs come from the core's answers; one must not reach past its own path segment.
TEST(CoreClient, BadPathSegments) {
    const RawHTTPServer server(RawHTTPServer::answer(200, "[]"));
    const CoreClient client(server.port(), token);
    // An empty id or dots would change which path is meant, ? and # would end it, and a line break
    // would reach into the headers. An id that already holds %2F is refused too. Status 0 goes
    // with an error raised before there was an answer.
    for (const char* id : {"", ".", "..", "a/../../x", "a?b=1", "a#b", "a%2Fb", "a b", "a\r\nX: y"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(apiFailure([&] { client.conversations(id); }), CoreAPIError(0, "bad path"));
        EXPECT_EQ(apiFailure([&] { client.putSecret(id, "v"); }), CoreAPIError(0, "bad path"));
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(CoreClient, CallsRunAtOnceFromManyThreads) {
    const RawHTTPServer server([](const RawHTTPServer::Request& request) {
        // Each project answers with a conversation that names it, so that mixed-up answers show.
        const std::string prefix = "/api/projects/";
        // For /api/projects/p3-1/conversations the prefix is 14 characters and /conversations
        // starts at 18, so the id is the 4 characters p3-1.
        const std::string id =
            request.target.substr(prefix.size(), request.target.find("/conversations") - prefix.size());
        return RawHTTPServer::answer(200, json::array({{{"id", "c-" + id}, {"project_id", id}}}).dump());
    });
    const CoreClient client(server.port(), token);
    constexpr int threadCount = 8;
    constexpr int callsPerThread = 5;
    // Each thread writes its own element, so no lock is needed; std::vector<bool> would pack
    // several into one byte and make that a race.
    std::vector<int> correct(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            const CoreClient copy = client;
            for (int call = 0; call < callsPerThread; ++call) {
                const std::string id = "p" + std::to_string(t) + "-" + std::to_string(call);
                // An exception leaving a thread function would end the whole test process.
                try {
                    const auto list = copy.conversations(id);
                    // The comparison adds 0 or 1; the size check comes first so that list[0]
                    // exists.
                    correct[t] += list.size() == 1 && list[0].id == "c-" + id && list[0].projectID == id;
                } catch (const std::exception&) {
                    // counted as not correct
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(correct, std::vector<int>(threadCount, callsPerThread));
    EXPECT_EQ(server.requests().size(), threadCount * callsPerThread);
}
