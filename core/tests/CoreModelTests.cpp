// The core talking to model servers: a stand-in provider on 127.0.0.1 answers as each test scripts it,
// and the core streams, retries, stops and reports what went wrong in the conversation.

#include "ModelCore.hpp"
#include "RawConnection.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace ostrel::coretest {
namespace {

using nlohmann::json;

// The event stream is opened after the message is posted, so it may miss the first chunks. The
// test therefore checks the streamed text loosely and the stored answer exactly.
TEST(CoreModel, AnAnswerStreamsIntoTheConversationAndItsWatchers) {
    // The delay keeps the answer coming long enough for the event request below to join while the
    // turn still runs.
    ModelCore model(json{{"answers", {{{"chunks", {"Hello", ", ", "world", "!"}}, {"delay_ms", 150}}}}});
    const std::string id = model.newConversation();
    ASSERT_EQ(
        model.core.api("POST", "/api/conversations/" + id + "/messages", json{{"text", "Say hello"}}).status,
        202);
    // The page's view of the turn: the event stream, open until the turn ends.
    const auto events =
        send(model.core.port, apiRequest(model.core.token, "GET", "/api/conversations/" + id + "/events"));
    EXPECT_EQ(events.status, 200);
    EXPECT_TRUE(events.headers.at("content-type").starts_with("text/event-stream"));
    std::string streamed;
    // The searched prefix is 18 characters long: 11 for "event: text", one line break and 6 for
    // "data: ". The JSON runs from there to the next line break, hence the two offsets of 18.
    for (auto at = events.body.find("event: text\ndata: "); at != std::string::npos;
         at = events.body.find("event: text\ndata: ", at + 1)) {
        const auto data = json::parse(events.body.substr(at + 18, events.body.find('\n', at + 18) - at - 18));
        streamed += data["text"].get<std::string>();
    }
    // This check is needed beside the next one, because an empty string is a suffix of any text
    // and would pass there.
    EXPECT_FALSE(streamed.empty()) << events.body;
    // A watcher that joins late gets the tail of the answer: "world!" would pass, while "Hello"
    // without the rest would mean that later text was lost.
    EXPECT_TRUE(std::string("Hello, world!").ends_with(streamed)) << streamed;
    const auto lastEvent = events.body.rfind("event: conversation\ndata: ");
    ASSERT_NE(lastEvent, std::string::npos);
    // The prefix is 26 characters long, and the parse takes everything after it. Trailing line
    // breaks are harmless whitespace, but a further event behind this one would make the parse
    // throw, so the conversation event must be the last.
    const auto ended = json::parse(events.body.substr(lastEvent + 26));
    EXPECT_EQ(ended["status"], "idle");

    const auto finished = model.waitUntil(id, [](const json& c) { return c["status"] == "idle"; });
    const auto answers = messagesWithRole(finished, "assistant");
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0]["text"], "Hello, world!");
    // A whole answer carries no "ending" field. The tests below see "cut" and "stopped" there.
    EXPECT_FALSE(answers[0].contains("ending"));
    EXPECT_EQ(finished["provider"], "anthropic");
    EXPECT_TRUE(model.core.waitForMessage(
        "notify", [&](const json& m) { return m["kind"] == "finished" && m["conversation_id"] == id; }));

    // What the provider received: the key in its header, the conversation, a streamed request.
    const auto chats = model.standIn.waitForChats(1);
    ASSERT_EQ(chats.size(), 1U);
    EXPECT_EQ(chats[0]["path"], "/v1/messages");
    EXPECT_EQ(chats[0]["headers"]["x-api-key"], anthropicKey);
    EXPECT_EQ(chats[0]["headers"]["anthropic-version"], "2023-06-01");
    EXPECT_EQ(chats[0]["body"]["stream"], true);
    EXPECT_EQ(chats[0]["body"]["messages"], (json::array({{{"role", "user"}, {"content", "Say hello"}}})));

    // The second turn carries the history.
    model.turn(id, "Again");
    const auto second = model.standIn.waitForChats(2).at(1);
    // The three messages are the first question, its answer and the new question.
    EXPECT_EQ(second["body"]["messages"].size(), 3U);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(second["body"]["messages"][1], (json{{"role", "assistant"}, {"content", "Hello, world!"}}));

    // The key stays out of the log and the data folder.
    model.core.process->closeInput();
    // The core is expected to exit once its input closes. Waiting for that means library.json is
    // read after the process has done its last write.
    ASSERT_TRUE(model.core.process->waitForExit());
    for (const auto& line : model.core.process->errors()) {
        EXPECT_EQ(line.find(anthropicKey), std::string::npos) << line;
    }
    // The search is for the short prefix and not for the whole key, so a shortened copy of the key
    // would fail the test too.
    EXPECT_EQ(readFile(model.core.dataFolder / "library.json").find("sk-"), std::string::npos);
}

TEST(CoreModel, FailuresAreSaidInPlainWordsAndTheConversationStays) {
    struct Case {
        const char* name;
        std::string provider;
        json answers;
        // Counts the first request and its retries, and must equal the number of entries in
        // answers.
        std::size_t requests;
        std::string notice;
        std::string kept; // of the answer, when part of it arrived
    };
    // A retry-after of 0 lets the retries follow without a real wait, which keeps the test short.
    const json overloaded = {{"status", 529},
                             {"headers", {{"retry-after", "0"}}},
                             {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}};
    const json limited = {{"status", 429},
                          {"headers", {{"retry-after", "0"}}},
                          {"error", {{"type", "rate_limit_error"}, {"message", "Slow down"}}}};
    // The same status can lead to different handling: a 429 with insufficient_quota is given up
    // after one request, while a 429 with rate_limit_error is tried four times. Answers that broke
    // off after some text had arrived are not requested again. The refused OpenAI key is repeated
    // in the provider's error message, and the exact notice expected here shows that it does not
    // reach the conversation.
    const Case cases[] = {
        {"refused Anthropic key",
         "anthropic",
         {{{"status", 401}, {"error", {{"type", "authentication_error"}, {"message", "invalid x-api-key"}}}}},
         1,
         "The Anthropic key was refused. Change it in Settings.",
         ""},
        {"refused OpenAI key",
         "openai",
         {{{"status", 401},
           {"error",
            {{"type", "invalid_request_error"},
             {"code", "invalid_api_key"},
             {"message", "Incorrect API key provided: " + openAiKey}}}}},
         1,
         "The OpenAI key was refused. Change it in Settings.",
         ""},
        {"no quota",
         "openai",
         {{{"status", 429},
           {"error",
            {{"type", "insufficient_quota"}, {"code", "insufficient_quota"}, {"message", "You exceeded"}}}}},
         1,
         "The OpenAI account has no credit or quota left. Add credit with OpenAI, then send your message "
         "again.",
         ""},
        {"rate limited",
         "anthropic",
         {limited, limited, limited, limited},
         4,
         "Anthropic kept limiting requests, so Code stopped trying. Wait a minute, then send your message "
         "again.",
         ""},
        {"overloaded",
         "anthropic",
         {overloaded, overloaded, overloaded, overloaded},
         4,
         "Anthropic is overloaded right now, and retrying did not help. Try again in a few minutes.",
         ""},
        {"context too long",
         "anthropic",
         {{{"status", 400},
           {"error", {{"type", "invalid_request_error"}, {"message", "prompt is too long: 210000 tokens"}}}}},
         1,
         "This conversation is too long for the model. Start a new conversation, or choose a model with a "
         "larger "
         "context window in Settings.",
         ""},
        {"stream cut",
         "openai",
         {{{"chunks", {"Part ", "one ", "two"}}, {"cut_after", 2}}},
         1,
         "The answer from OpenAI was cut off. What arrived is kept above; send your message again for a "
         "whole "
         "answer.",
         "Part one "},
        {"overload in the middle",
         "anthropic",
         {{{"chunks", {"Begun ", "never ended"}}, {"error_event_after", 1}}},
         1,
         "The answer from Anthropic was cut off. What arrived is kept above; send your message again for a "
         "whole "
         "answer.",
         "Begun "},
    };
    // Joins the lists in case order, which gives 14 answers: six cases with one and two cases with
    // four.
    json answers = json::array();
    for (const auto& c : cases) {
        answers.insert(answers.end(), c.answers.begin(), c.answers.end());
    }
    ModelCore model(json{{"answers", answers}});
    std::size_t requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = model.newConversation({{"provider", c.provider}});
        const auto ended = model.turn(id, "Question for " + std::string(c.name));
        requests += c.requests;
        // Comparing the exact size catches a surplus request as well as a missing one.
        EXPECT_EQ(model.standIn.waitForChats(requests).size(), requests);
        const auto notices = messagesWithRole(ended, "notice");
        ASSERT_EQ(notices.size(), 1U) << ended.dump();
        EXPECT_EQ(notices[0]["text"], c.notice);
        EXPECT_EQ(notices[0]["level"], "error");
        const auto kept = messagesWithRole(ended, "assistant");
        EXPECT_EQ(kept.size(), c.kept.empty() ? 0U : 1U);
        // EXPECT does not leave the test, so the second condition keeps kept[0] from being read
        // when the answer is missing.
        if (!c.kept.empty() && !kept.empty()) {
            EXPECT_EQ(kept[0]["text"], c.kept);
            EXPECT_EQ(kept[0]["ending"], "cut");
        }
        // The question is stored once, even when it took four requests.
        EXPECT_EQ(messagesWithRole(ended, "user").size(), 1U);
    }
}

TEST(CoreModel, ARateLimitIsRetriedAfterTheServersWait) {
    // The first request is refused with a wait of one second and the second one is answered, so
    // the turn has to recover by itself.
    ModelCore model(json{{"answers",
                          {{{"status", 429},
                            {"headers", {{"retry-after", "1"}}},
                            {"error", {{"type", "rate_limit_error"}, {"message", "Slow down"}}}},
                           {{"chunks", {"Waited ", "well"}}}}}});
    const std::string id = model.newConversation();
    const auto ended = model.turn(id, "Hello");
    EXPECT_EQ(messagesWithRole(ended, "assistant").at(0)["text"], "Waited well");
    // A retry that succeeds leaves no trace in the conversation.
    EXPECT_TRUE(messagesWithRole(ended, "notice").empty());
    const auto chats = model.standIn.waitForChats(2);
    ASSERT_EQ(chats.size(), 2U);
    // The difference is compared in milliseconds: retry-after 1 means that the second request
    // comes at least 1000 later than the first.
    EXPECT_GE(chats[1]["at"].get<double>() - chats[0]["at"].get<double>(), 1000.0);
}

TEST(CoreModel, StopEndsASlowAnswerAtOnceAndKeepsWhatArrived) {
    // With "hold" set the answer stays open after its last chunk, so it is the stop that ends the
    // turn and not the provider.
    ModelCore model(json{{"answers", {{{"chunks", {"First words", " and more"}}, {"hold", true}}}}});
    const std::string id = model.newConversation({{"provider", "openai"}});
    ASSERT_EQ(
        model.core.api("POST", "/api/conversations/" + id + "/messages", json{{"text", "Go slowly"}}).status,
        202);
    // Waiting for both chunks makes the kept text predictable; an earlier stop could keep just
    // "First words". The contains() check comes first because reading a missing key of a const
    // json object is not allowed.
    model.waitUntil(id, [](const json& c) {
        return c.contains("streaming") && c["streaming"]["text"] == "First words and more";
    });
    const auto stopped = model.core.api("POST", "/api/conversations/" + id + "/stop", json::object());
    ASSERT_EQ(stopped.status, 200);
    // The reply to the stop already holds the finished conversation, so there is no need to poll
    // for "idle".
    EXPECT_EQ(stopped.json()["status"], "idle");
    const auto answers = messagesWithRole(stopped.json(), "assistant");
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0]["text"], "First words and more");
    EXPECT_EQ(answers[0]["ending"], "stopped");
    EXPECT_FALSE(stopped.json().contains("streaming"));
    EXPECT_TRUE(model.core.waitForMessage(
        "notify", [&](const json& m) { return m["kind"] == "finished" && m["conversation_id"] == id; }));
    // With no turn left to stop, a second stop is a conflict and not a silent success.
    EXPECT_EQ(model.core.api("POST", "/api/conversations/" + id + "/stop", json::object()).status, 409);
    // The conversation goes on.
    EXPECT_EQ(model.core.api("POST", "/api/conversations/" + id + "/messages", json{{"text", "Next"}}).status,
              202);
}

TEST(CoreModel, AServerOfTheUsersOwnGetsNoKeyAndItsWindowIsRespected) {
    // The first scripted answer serves the first turn. The second is marked as truncated and leads
    // to the second notice checked at the end.
    ModelCore model(json{{"models", {"local-model"}},
                         {"context_window", 1000},
                         {"answers", {{{"chunks", {"One"}}}, {{"chunks", {"Two"}}, {"truncated", true}}}}});
    struct Address {
        std::string address;
        long status;
    };
    // Refused are plain http to another machine, a scheme other than http or https, and a user
    // name and password inside the address. Accepted are https to a remote host and plain http to
    // this machine.
    for (const auto& [address, status] :
         {Address{"http://192.168.1.5:8080/v1", 400}, Address{"ftp://127.0.0.1/v1", 400},
          Address{"https://user:pw@models.example/v1", 400}, Address{"https://models.example/v1", 200},
          Address{"http://localhost:8080/v1/", 200}}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(model.core.api("PATCH", "/api/settings", json{{"compatible_url", address}}).status, status);
    }
    // The last accepted address is stored without its closing slash.
    EXPECT_EQ(model.core.api("GET", "/api/settings").json()["compatible_url"], "http://localhost:8080/v1");

    const std::string server = "http://127.0.0.1:" + std::to_string(model.standIn.port) + "/v1";
    const std::string id = model.newConversation({{"provider", "compatible"}, {"compatible_url", server}});
    const auto listed = model.core.api("GET", "/api/models?provider=compatible").json();
    EXPECT_EQ(listed["models"], json::array({"local-model"}));
    EXPECT_EQ(listed["listed"], true);

    // One message of 1,500 characters fits the window of 1,000 tokens, but two do not. The
    // different letters show which of them was sent.
    const std::string long1(1500, 'a'), long2(1500, 'b');
    model.turn(id, long1);
    const auto ended = model.turn(id, long2);
    const auto chats = model.standIn.waitForChats(2);
    ASSERT_EQ(chats.size(), 2U);
    EXPECT_EQ(chats[0]["path"], "/v1/chat/completions");
    EXPECT_EQ(chats[0]["body"]["model"], "local-model");
    // Both header names are checked because the two hosted providers carry their keys in different
    // ones.
    EXPECT_FALSE(chats[0]["headers"].contains("authorization"));
    EXPECT_FALSE(chats[0]["headers"].contains("x-api-key"));
    // 1,000 tokens hold the new message but not the first exchange as well.
    EXPECT_EQ(chats[1]["body"]["messages"], (json::array({{{"role", "user"}, {"content", long2}}})));
    std::vector<std::string> notices;
    for (const auto& notice : messagesWithRole(ended, "notice")) {
        notices.push_back(notice["text"]);
    }
    ASSERT_EQ(notices.size(), 2U) << ended.dump();
    // The two messages left out are the first question and its answer "One".
    EXPECT_EQ(notices[0],
              "The oldest 2 messages did not fit the model’s context window of 1,000 tokens and were "
              "left out of this turn.");
    EXPECT_TRUE(notices[1].starts_with("The model server cut the start of this conversation")) << notices[1];
}

TEST(CoreModel, WithoutAKeyTheProviderSaysHowToAddOne) {
    // Only an OpenAI key is given, so the Anthropic conversation cannot borrow one.
    ModelCore model(json{{"answers", json::array()}}, {{"openai", openAiKey}});
    const std::string id = model.newConversation({{"provider", "anthropic"}});
    const auto ended = model.turn(id, "Hello");
    EXPECT_EQ(messagesWithRole(ended, "notice").at(0)["text"],
              "There is no Anthropic key. Add one under Models in Settings.");
    EXPECT_EQ(model.core.api("GET", "/api/models?provider=anthropic").json()["problem"],
              "There is no Anthropic key. Add one under Models in Settings.");
    // Neither the turn nor the model list got as far as sending a request.
    EXPECT_TRUE(model.standIn.requests().empty());
}

TEST(CoreModel, OnlyALoopbackAddressStandsInForTheProviders) {
    // The first address is not loopback, the second is loopback but uses https, and the third
    // lacks the closing slash that the other two have.
    for (const char* root : {"http://example.com/", "https://127.0.0.1:9/", "http://127.0.0.1:9"}) {
        SCOPED_TRACE(root);
        // The variable is part of the environment the core is started with, so each address needs
        // a core of its own.
        RunningCore core(
            std::map<std::string, std::optional<std::string>>{{"OSTREL_CODE_PROVIDER_ROOT", root}});
        EXPECT_TRUE(core.process->waitForError([](const std::string& line) {
            return line.find("ignoring OSTREL_CODE_PROVIDER_ROOT") != std::string::npos;
        }));
    }
}

} // namespace
} // namespace ostrel::coretest
