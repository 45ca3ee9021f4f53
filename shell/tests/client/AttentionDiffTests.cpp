/*
 * Compares two polls of the conversation list and checks which events come out: an approval is
 * needed, or a turn has ended. Conversations are matched by id, the title is taken from the newer
 * poll, and the project name is looked up in a map from project id to name. The tests build
 * snapshots with one helper, pass them to AttentionDiff::events and check the resulting list; the
 * last test covers the text an event shows.
 */
#include "client/AttentionDiff.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
using Kind = AttentionEvent::Kind;

namespace {

ConversationInfo conversation(std::string status, std::vector<std::string> pending = {},
                              std::string id = "c1", std::string title = "Fix the build") {
    // The members are filled by position: the second is the project id, which must match the key
    // in names for the events to carry "Website", and the last is the sequence number.
    return {std::move(id), "p1", std::move(title), std::move(status), std::move(pending), 0};
}

const std::map<std::string, std::string> names{{"p1", "Website"}};

} // namespace

TEST(AttentionDiff, OneConversationBetweenTwoPolls) {
    struct Case {
        const char* name;
        ConversationInfo previous;
        ConversationInfo current;
        std::optional<Kind> expected;
    };
    // An approval event needs a pending permission that was not there before, or a change into
    // waiting_permission. A turn ends when running or waiting_permission gives way to a status
    // that is neither, so "error" and "Running" both count. When both apply, as in running to idle
    // with P pending, one approval event is expected.
    const Case cases[] = {
        {"new pending permission and status", conversation("running"),
         conversation("waiting_permission", {"P"}), Kind::needsApproval},
        {"another permission added", conversation("waiting_permission", {"P1"}),
         conversation("waiting_permission", {"P1", "P2"}), Kind::needsApproval},
        {"same permission still pending", conversation("waiting_permission", {"P1"}),
         conversation("waiting_permission", {"P1"}), std::nullopt},
        {"one permission replaced by another", conversation("waiting_permission", {"P1"}),
         conversation("waiting_permission", {"P2"}), Kind::needsApproval},
        {"duplicates and order do not matter", conversation("waiting_permission", {"P1", "P2"}),
         conversation("waiting_permission", {"P2", "P1", "P1"}), std::nullopt},
        {"permission compared exactly", conversation("waiting_permission", {"p1"}),
         conversation("waiting_permission", {"P1"}), Kind::needsApproval},
        {"waiting without a listed permission", conversation("running"), conversation("waiting_permission"),
         Kind::needsApproval},
        {"approval wins over the end of a turn", conversation("running"), conversation("idle", {"P"}),
         Kind::needsApproval},
        {"approval granted, working again", conversation("waiting_permission", {"P"}),
         conversation("running"), std::nullopt},
        {"waiting ends in idle", conversation("waiting_permission", {"P1"}), conversation("idle"),
         Kind::turnEnded},
        {"running to an unknown status", conversation("running"), conversation("error"), Kind::turnEnded},
        {"status compared case-sensitively", conversation("running"), conversation("Running"),
         Kind::turnEnded},
        {"still running", conversation("running"), conversation("running"), std::nullopt},
        {"still idle", conversation("idle"), conversation("idle"), std::nullopt},
        {"starts working", conversation("idle"), conversation("running"), std::nullopt},
        {"only the sequence moved", conversation("running"),
         [] {
             // The helper sets the sequence to 0, so it is changed on a copy.
             auto moved = conversation("running");
             moved.lastSeq = 42;
             return moved;
         }(),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto events = AttentionDiff::events({c.previous}, {c.current}, names);
        if (c.expected) {
            // Comparing with a list of one also fails if a second event comes out for the same
            // conversation.
            const AttentionEvent expected{*c.expected, "c1", "Fix the build", "Website"};
            EXPECT_EQ(events, std::vector<AttentionEvent>{expected});
        } else {
            EXPECT_TRUE(events.empty());
        }
    }
}

TEST(AttentionDiff, FirstPollNeverProducesEvents) {
    // The conversation is already waiting, but with no earlier snapshot there is no change to
    // report.
    EXPECT_TRUE(AttentionDiff::events({}, {conversation("waiting_permission", {"P"})}, names).empty());
}

TEST(AttentionDiff, EventsFollowTheOrderOfTheCurrentSnapshot) {
    const std::vector<ConversationInfo> previous{
        conversation("running", {}, "a"), conversation("running", {}, "b"), conversation("running", {}, "c")};
    // The id "new" has no earlier entry and yields nothing; the other three come out as c, a, b,
    // not in the a, b, c order of the previous poll.
    const std::vector<ConversationInfo> current{
        conversation("idle", {}, "c", "Third"), conversation("fresh", {}, "new"),
        conversation("waiting_permission", {"P"}, "a", "First"), conversation("done", {}, "b", "Second")};
    const auto events = AttentionDiff::events(previous, current, names);
    const std::vector<AttentionEvent> expected{{Kind::turnEnded, "c", "Third", "Website"},
                                               {Kind::needsApproval, "a", "First", "Website"},
                                               {Kind::turnEnded, "b", "Second", "Website"}};
    EXPECT_EQ(events, expected);
}

TEST(AttentionDiff, FirstEntryOfARepeatedIDIsCompared) {
    // Both entries have the id c1. Running comes first here, so idle now is the end of a turn;
    // with the order reversed, idle is compared with idle and nothing has changed.
    const std::vector<ConversationInfo> previous{conversation("running"), conversation("idle")};
    EXPECT_EQ(AttentionDiff::events(previous, {conversation("idle")}, names).size(), 1u);
    const std::vector<ConversationInfo> reversed{conversation("idle"), conversation("running")};
    EXPECT_TRUE(AttentionDiff::events(reversed, {conversation("idle")}, names).empty());
}

TEST(AttentionDiff, EventTakesTheCurrentTitleAndTheProjectName) {
    auto renamed = conversation("idle", {}, "c1", "New title");
    // No entry in names has this key, so the project name is empty and title() falls back to
    // "Ostrel Code".
    renamed.projectID = "unknown";
    const auto events = AttentionDiff::events({conversation("running")}, {renamed}, names);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].conversationTitle, "New title");
    EXPECT_EQ(events[0].projectName, "");
    EXPECT_EQ(events[0].title(), "Ostrel Code");
}

TEST(AttentionEvent, TitleAndBody) {
    struct Case {
        AttentionEvent event;
        const char* title;
        const char* body;
    };
    // The two fallbacks are independent: an empty project name changes the title, an empty
    // conversation title changes the body.
    const Case cases[] = {
        {{Kind::needsApproval, "c", "", ""}, "Ostrel Code", "A conversation is waiting for your approval."},
        {{Kind::turnEnded, "c", "", "Website"}, "Website", "A conversation has finished its turn."},
        {{Kind::needsApproval, "c", "Fix it", "Website"},
         "Website",
         "\u201C"
         "Fix it\u201D is waiting for your approval."},
        {{Kind::turnEnded, "c", "Fix it", ""},
         "Ostrel Code",
         "\u201C"
         "Fix it\u201D has finished its turn."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(c.event.title(), c.title);
        EXPECT_EQ(c.event.body(), c.body);
    }
}
