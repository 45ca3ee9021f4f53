/*
 * Checks how one line of core output becomes a typed message, or nothing when it is plain log
 * text. Parsing has three outcomes that the table keeps apart: a known message, an Unknown that
 * carries the type name, and no value at all. ReadyLine is tested last as a narrower view of the
 * same lines that yields a port and ignores other messages.
 */
#include "launch/CoreMessage.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

using Kind = CoreMessage::NotifyKind;

// Expected for an unfamiliar type, and also for a familiar one whose required fields are missing
// or wrong.
CoreMessage unknown(std::string type) {
    return {CoreMessage::Unknown{std::move(type)}};
}

} // namespace

TEST(CoreMessage, Parse) {
    struct Case {
        std::string line;
        // Empty when the line is no message: not a JSON object, not UTF-8, without a usable type,
        // or a ready message with a bad port.
        std::optional<CoreMessage> expected;
    };
    // A ready message with a bad port gives no value, whereas other known types with bad fields
    // turn into Unknown. Ports run from 1 to 65535, and numbers count by value: 8080.0 is 8080 and
    // a count of 1e3 is 1000, but 80.5 is refused. The older form "ready":true applies if "t" is
    // not a string, so "t":7 still yields Ready while "t":"notify" wins over it.
    const Case cases[] = {
        // ready and its port
        {R"({"t":"ready","port":8080})", CoreMessage{CoreMessage::Ready{8080}}},
        {R"({"t":"ready","port":8080.0})", CoreMessage{CoreMessage::Ready{8080}}},
        {R"({"t":"ready","port":1})", CoreMessage{CoreMessage::Ready{1}}},
        {R"({"t":"ready","port":65535})", CoreMessage{CoreMessage::Ready{65535}}},
        {R"({"t":"ready","port":0})", std::nullopt},
        {R"({"t":"ready","port":65536})", std::nullopt},
        {R"({"t":"ready","port":"8080"})", std::nullopt},
        {R"({"t":"ready","port":80.5})", std::nullopt},
        {R"({"t":"ready","port":true})", std::nullopt},
        {R"({"t":"ready"})", std::nullopt},
        {R"({"ready":true,"port":4100})", CoreMessage{CoreMessage::Ready{4100}}},
        {R"({"t":7,"ready":true,"port":4100})", CoreMessage{CoreMessage::Ready{4100}}},
        {R"({"ready":1,"port":4100})", std::nullopt},
        {R"({"ready":false,"port":4100})", std::nullopt},
        {R"({"ready":true,"t":"notify","kind":"failed"})",
         CoreMessage{CoreMessage::Notify{Kind::failed, "", "", std::nullopt, std::nullopt}}},
        {R"({"t":"Ready","port":8080})", unknown("Ready")},
        // what counts as a message line
        {"  {\"t\":\"attention\",\"count\":2}  \r", CoreMessage{CoreMessage::Attention{2}}},
        {"\xC2\xA0{\"t\":\"attention\",\"count\":2}\xE3\x80\x80", CoreMessage{CoreMessage::Attention{2}}},
        {"listening on 4100", std::nullopt},
        {"", std::nullopt},
        {"[{\"t\":\"ready\",\"port\":1}]", std::nullopt},
        {"\"{\"", std::nullopt},
        {"{not json", std::nullopt},
        {R"({"t":"ready","port":1} trailing)", std::nullopt},
        {"{\"t\":\"x\xFF\"}", std::nullopt},
        {R"({"port":1})", std::nullopt},
        {R"({"t":null})", std::nullopt},
        {R"({"t":"something_new","x":1})", unknown("something_new")},
        // secrets
        {R"({"t":"store_secret","provider":"anthropic","value":"sk-1"})",
         CoreMessage{CoreMessage::StoreSecret{"anthropic", "sk-1"}}},
        {R"({"t":"store_secret","provider":"openai","value":""})",
         CoreMessage{CoreMessage::StoreSecret{"openai", ""}}},
        {R"({"t":"store_secret","provider":"openai"})", unknown("store_secret")},
        {R"({"t":"store_secret","provider":"Anthropic","value":"k"})", unknown("store_secret")},
        {R"({"t":"store_secret","provider":"openai","value":5})", unknown("store_secret")},
        {R"({"t":"delete_secret","provider":"openai"})", CoreMessage{CoreMessage::DeleteSecret{"openai"}}},
        {R"({"t":"delete_secret","provider":"a.b"})", unknown("delete_secret")},
        {R"({"t":"delete_secret"})", unknown("delete_secret")},
        // notifications
        {R"({"t":"notify","kind":"approval"})",
         CoreMessage{CoreMessage::Notify{Kind::approval, "", "", std::nullopt, std::nullopt}}},
        {R"({"t":"notify","kind":"finished","title":"T","body":"B","project_id":"p","conversation_id":"c"})",
         CoreMessage{CoreMessage::Notify{Kind::finished, "T", "B", "p", "c"}}},
        {R"({"t":"notify","kind":"failed","title":1,"body":null,"project_id":2,"conversation_id":"c"})",
         CoreMessage{CoreMessage::Notify{Kind::failed, "", "", std::nullopt, "c"}}},
        {R"({"t":"notify","kind":"Approval"})", unknown("notify")},
        {R"({"t":"notify"})", unknown("notify")},
        // attention
        {R"({"t":"attention","count":0})", CoreMessage{CoreMessage::Attention{0}}},
        {R"({"t":"attention","count":999999999})", CoreMessage{CoreMessage::Attention{999999999}}},
        {R"({"t":"attention","count":1000000000})", unknown("attention")},
        {R"({"t":"attention","count":-1})", unknown("attention")},
        {R"({"t":"attention","count":1.5})", unknown("attention")},
        {R"({"t":"attention","count":1e3})", CoreMessage{CoreMessage::Attention{1000}}},
        {R"({"t":"attention","count":1e400})", std::nullopt}, // out of range: not JSON to the parser
        // language
        {R"({"t":"language","code":""})", CoreMessage{CoreMessage::Language{""}}},
        {R"({"t":"language","code":"ZH-HANS"})", CoreMessage{CoreMessage::Language{"zh-Hans"}}},
        {R"({"t":"language","code":"PT-BR"})", CoreMessage{CoreMessage::Language{"pt-BR"}}},
        {R"({"t":"language","code":"pt"})", unknown("language")},
        {R"({"t":"language"})", unknown("language")},
    };
    // Around the object, white space is trimmed, including the no-break space (C2 A0) and the
    // ideographic space (E3 80 80). In notify a wrong kind spoils the message, but a wrong title
    // or body becomes empty text and a wrong id is left out. An empty secret is kept as a value,
    // in contrast to a missing one. Language codes match in any letter case and come out in their
    // canonical spelling, so ZH-HANS gives zh-Hans.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CoreMessage::parse(c.line), c.expected);
    }
}

TEST(CoreMessage, DeepNestingIsLogText) {
    // 100,000 open brackets would exhaust the stack of a parser that calls itself once per level.
    const std::string deep =
        "{\"t\":\"x\",\"a\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    // The text is complete JSON, so its type is still read and the nested field does no harm.
    EXPECT_EQ(CoreMessage::parse(deep), unknown("x"));
    // Without the closing brace the object never ends, so the line yields no message although its
    // type came early.
    EXPECT_EQ(CoreMessage::parse(deep.substr(0, deep.size() - 1)), std::nullopt);
}

TEST(CoreMessage, NotifyKindRawValues) {
    // Going to text and back must give the same kind; the fixed strings below then pin the words
    // of the protocol, which a round trip alone would not notice changing.
    for (const auto kind : {Kind::approval, Kind::finished, Kind::failed}) {
        EXPECT_EQ(notifyKindFromRaw(rawValue(kind)), kind);
    }
    EXPECT_EQ(rawValue(Kind::approval), "approval");
    EXPECT_EQ(rawValue(Kind::finished), "finished");
    EXPECT_EQ(rawValue(Kind::failed), "failed");
    EXPECT_EQ(notifyKindFromRaw("FAILED"), std::nullopt);
}

TEST(ReadyLine, Parse) {
    EXPECT_EQ(ReadyLine::parse(R"({"t":"ready","port":4100})"), 4100);
    EXPECT_EQ(ReadyLine::parse(R"({"ready":true,"port":4101})"), 4101);
    // The number is a valid port, but it belongs to an attention message and must not be taken for
    // one.
    EXPECT_EQ(ReadyLine::parse(R"({"t":"attention","count":4100})"), std::nullopt);
    EXPECT_EQ(ReadyLine::parse("ready on 4100"), std::nullopt);
}
