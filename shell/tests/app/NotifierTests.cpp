/*
 * Drives a Notifier by hand through fakes and checks which notifications reach the notification
 * center. A timer tick queues a poll in calls, running it invokes the fixture's fetch, and
 * draining mainThread delivers the result, so a test can act between any two of these steps. The
 * polling tests rest on one rule: a post comes from the difference between two snapshots, so a
 * poll with nothing to compare against only records. The remaining tests cover messages pushed by
 * the core, the time text used in identifiers, and fetching a snapshot over real HTTP.
 */
#include "AppFakes.hpp"
#include "app/attention/Notifier.hpp"
#include "support/RawHTTPServer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ostrel;
using ostrel::testing::FakeTimer;
using ostrel::testing::QueuedCalls;
using ostrel::testing::QueuedMainThread;
using ostrel::testing::RawHTTPServer;

namespace {

// Keeps every request in arrival order and merges nothing, so a double post or a swapped pair
// shows up in the checks.
class RecordingCenter final : public NotificationCenter {
public:
    std::vector<NotificationRequest> requests;
    void add(const NotificationRequest& request) override { requests.push_back(request); }
};

// The project ID is fixed to "p1" because the snapshot built by the fixture's fetch has projects
// under that ID only. The project's name becomes the notification title.
ConversationInfo conversation(std::string id, std::string status, std::vector<std::string> pending = {},
                              std::string title = "Fix the build") {
    ConversationInfo info;
    info.id = std::move(id);
    info.projectID = "p1";
    info.title = std::move(title);
    info.status = std::move(status);
    info.pendingPermissions = std::move(pending);
    return info;
}

// The fetch lambda captures the fixture and reads its members, so notifier is declared after them
// and is destroyed before them.
class NotifierTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingCenter> center = std::make_shared<RecordingCenter>();
    std::shared_ptr<QueuedMainThread> mainThread = std::make_shared<QueuedMainThread>();
    std::shared_ptr<QueuedCalls> calls = std::make_shared<QueuedCalls>();
    FakeTimer timer;
    // What the core answers to the next poll; a failure when empty.
    std::optional<std::vector<ConversationInfo>> answer = std::vector<ConversationInfo>{};
    // One entry per fetch that ran. Failed ones count too, because the port is stored before the
    // throw.
    std::vector<int> polledPorts;

    std::shared_ptr<Notifier> notifier = Notifier::make({
        .center = center,
        .mainThread = mainThread,
        .calls = calls,
        .timer = timer,
        .fetch =
            [this](const CoreClient& client) {
                polledPorts.push_back(client.port());
                if (!answer) {
                    throw std::runtime_error("connection refused");
                }
                // Two projects share the ID "p1" on purpose. The tests expect the title "Ostrel"
                // and not "Shadow", so the first project with an ID must win.
                return Notifier::Snapshot{{{"p1", "Ostrel", "/src/ostrel"}, {"p1", "Shadow", "/src/shadow"}},
                                          *answer};
            },
        .now = [] { return 1734264000.25; },
    });

    // The order matters: going to the background is what starts the timer, and enabling polling
    // while already there starts nothing. The call to setAppActive(false) therefore comes last.
    void startPolling() {
        notifier->setClient(CoreClient(4100, "token"));
        notifier->setPollingEnabled(true);
        notifier->setAppActive(false);
    }
    // Lets the poll in flight run and its result arrive.
    void finishPoll() {
        // The fetch has to run before the drain, since its result only then waits for the main
        // thread.
        calls->runAll();
        mainThread->drain();
    }
    // Derived from the fake timer's repeating entries, so it tells whether the notifier has a
    // timer running, not whether a poll is in flight.
    bool polling() const { return !timer.repeating().empty(); }
    // Runs one complete poll cycle. It expects no poll in flight, because the tick would then
    // start none and the older poll would pick up the new answer.
    void pollWith(std::vector<ConversationInfo> conversations) {
        answer = std::move(conversations);
        timer.tick();
        finishPoll();
    }
};

} // namespace

// P1 is already pending in the first poll, so it is recorded silently, and an unchanged second
// poll posts nothing either. Only P2, new in the third poll, causes a post, although the status is
// "waiting_permission" throughout.
TEST_F(NotifierTest, GoingToTheBackgroundPollsAtOnceThenEveryTwoSecondsAndTheFirstPollOnlyRecords) {
    answer = {conversation("c1", "waiting_permission", {"P1"})};
    startPolling();
    ASSERT_TRUE(polling());
    EXPECT_EQ(timer.repeating(), std::vector{Timer::Seconds(2.0)});
    EXPECT_EQ(calls->calls.size(), 1u) << "no poll at once";
    finishPoll();
    EXPECT_TRUE(center->requests.empty()) << "the recording poll posted";

    pollWith({conversation("c1", "waiting_permission", {"P1"})});
    EXPECT_TRUE(center->requests.empty());

    pollWith({conversation("c1", "waiting_permission", {"P1", "P2"})});
    ASSERT_EQ(center->requests.size(), 1u);
    // The identifier is conversation ID, event and time joined by hyphens; the fixed clock makes
    // the last part 1734264000.25.
    EXPECT_EQ(center->requests[0],
              (NotificationRequest{"c1-needsApproval-1734264000.25", "Ostrel",
                                   "\u201CFix the build\u201D is waiting for your approval.", "c1"}));
    // Three fetches: the one at once on going to the background, then one for each of the two
    // ticks.
    EXPECT_EQ(polledPorts, (std::vector<int>{4100, 4100, 4100}));
}

TEST_F(NotifierTest, EventsOfOnePollArePostedInTheDiffsOrder) {
    startPolling();
    // Setting the answer after startPolling still works, since fetch reads it when the queued call
    // runs and not when the poll is queued.
    answer = {conversation("c1", "running"), conversation("c2", "running", {}, "")};
    finishPoll();
    // The second poll lists c2 before c1, the reverse of the recorded one, and c2's post is
    // expected first. The empty title of c2 selects the wording "A conversation" in place of a
    // quoted title.
    pollWith({conversation("c2", "idle", {}, ""), conversation("c1", "waiting_permission", {"P"})});
    ASSERT_EQ(center->requests.size(), 2u);
    EXPECT_EQ(center->requests[0], (NotificationRequest{"c2-turnEnded-1734264000.25", "Ostrel",
                                                        "A conversation has finished its turn.", "c2"}));
    EXPECT_EQ(center->requests[1].identifier, "c1-needsApproval-1734264000.25");
}

// The poll started by going to the background is still queued, so both ticks must leave the queue
// at one call. Once it has finished, the next tick may queue another.
TEST_F(NotifierTest, ATickWhileAPollRunsStartsNoOther) {
    startPolling();
    timer.tick();
    timer.tick();
    EXPECT_EQ(calls->calls.size(), 1u);
    finishPoll();
    timer.tick();
    EXPECT_EQ(calls->calls.size(), 1u);
}

// Both the snapshot recorded first and the result in flight say "running". If either survived the
// reactivation, the "idle" poll that follows would look like a finished turn and post. It has to
// act as a new recording poll instead, and only the later change from running to idle posts.
TEST_F(NotifierTest, AResultThatArrivesAfterAReactivationIsDropped) {
    answer = {conversation("c1", "running")};
    startPolling();
    finishPoll();
    timer.tick();

    // In front and back again while the poll runs: the timer runs anew, but the result is stale, so it
    // must not become the snapshot that the next poll is compared with.
    notifier->setAppActive(true);
    EXPECT_FALSE(polling());
    notifier->setAppActive(false);
    finishPoll();

    pollWith({conversation("c1", "idle")});
    EXPECT_TRUE(center->requests.empty()) << "compared with a result from before the reactivation";
    pollWith({conversation("c1", "running")});
    pollWith({conversation("c1", "idle")});
    EXPECT_EQ(center->requests.size(), 1u);
}

// Changing the client must forget the recorded snapshot as well as the poll in flight, as both
// describe the old core. The first poll on port 4200 then only records, so its "idle" is not taken
// for the end of a turn.
TEST_F(NotifierTest, AResultForAReplacedClientIsDropped) {
    answer = {conversation("c1", "running")};
    startPolling();
    finishPoll();
    timer.tick();
    notifier->setClient(CoreClient(4200, "new-token"));
    finishPoll();

    pollWith({conversation("c1", "idle")});
    EXPECT_TRUE(center->requests.empty()) << "compared with the old core's conversations";
    pollWith({conversation("c1", "running")});
    pollWith({conversation("c1", "idle")});
    EXPECT_EQ(center->requests.size(), 1u);
    EXPECT_EQ(polledPorts.back(), 4200);
}

// With answer reset, fetch throws. The failure must neither post nor clear the recorded "running",
// so that the next good poll still sees the change to "idle".
TEST_F(NotifierTest, AFailedPollKeepsTheLastGoodSnapshot) {
    answer = {conversation("c1", "running")};
    startPolling();
    finishPoll();
    answer.reset();
    timer.tick();
    finishPoll();
    EXPECT_TRUE(center->requests.empty());

    pollWith({conversation("c1", "idle")});
    EXPECT_EQ(center->requests.size(), 1u) << "the end of the turn during the outage was lost";
}

TEST_F(NotifierTest, PollingOffMeansNoTimerAndNoPollEvenInTheBackground) {
    notifier->setClient(CoreClient(4100, "token"));
    notifier->setAppActive(false);
    EXPECT_FALSE(polling());
    EXPECT_EQ(calls->calls.size(), 0u);

    notifier->setPollingEnabled(true); // starts nothing by itself
    EXPECT_FALSE(polling());
}

// The poll in flight would bring "idle" against a recorded "running", which normally posts. The
// empty list thus shows that its result was dropped, not that there was nothing to report.
TEST_F(NotifierTest, SwitchingPollingOffStopsTheTimerAndDropsThePollInFlight) {
    answer = {conversation("c1", "running")};
    startPolling();
    finishPoll();
    answer = {conversation("c1", "idle")};
    timer.tick();
    notifier->setPollingEnabled(false);
    EXPECT_FALSE(polling());
    finishPoll();
    EXPECT_TRUE(center->requests.empty());
}

// The timer does not depend on a client; the check for one comes at each poll, so neither the
// start nor the tick queues a call.
TEST_F(NotifierTest, WithoutAClientATickDoesNothing) {
    notifier->setPollingEnabled(true);
    notifier->setAppActive(false);
    EXPECT_TRUE(polling());
    timer.tick();
    EXPECT_EQ(calls->calls.size(), 0u);
}

// The timer must stop as soon as the fixture lets go of the notifier, even with a poll still
// queued. Running that poll afterwards must be harmless.
TEST_F(NotifierTest, AResultAfterTheNotifierIsGoneIsDropped) {
    startPolling();
    notifier.reset();
    EXPECT_FALSE(polling());
    finishPoll();
    EXPECT_TRUE(center->requests.empty());
}

// Polling is never enabled here, so only the app being in front or not decides. An empty title
// becomes "Code", and a message without a conversation uses "app" as the first part of its
// identifier.
TEST_F(NotifierTest, CoreMessagesArePostedOnlyInTheBackgroundWithCodeForAnEmptyTitle) {
    using Kind = CoreMessage::NotifyKind;
    notifier->coreNotify({Kind::approval, "Ostrel", "Needs you", "p1", "c1"});
    EXPECT_TRUE(center->requests.empty()) << "posted while the app is in front";

    notifier->setAppActive(false);
    notifier->coreNotify({Kind::approval, "Ostrel", "Needs you", "p1", "c1"});
    notifier->coreNotify({Kind::finished, "", "Done", "p1", std::nullopt});
    notifier->coreNotify({Kind::failed, "Shadow", "Broke", std::nullopt, "c9"});
    EXPECT_EQ(center->requests, (std::vector<NotificationRequest>{
                                    {"c1-approval-1734264000.25", "Ostrel", "Needs you", "c1"},
                                    {"app-finished-1734264000.25", "Code", "Done", std::nullopt},
                                    {"c9-failed-1734264000.25", "Shadow", "Broke", "c9"},
                                }));
}

// Whole numbers keep a ".0", and large ones are written out without an exponent: 1e21 gives 1
// followed by 21 zeros and ".0".
TEST(NotifierTimeText, IsTheShortestRoundTripDecimalWithAPoint) {
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {1734264000.25, "1734264000.25"},
        {1734264000.0, "1734264000.0"},
        {1734264000.123456, "1734264000.123456"},
        {0.1, "0.1"},
        {0.0, "0.0"},
        {1e21, "1000000000000000000000.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Notifier::timeText(c.seconds), c.text);
        // Reading the text back must give the identical double, so no digits may be lost.
        EXPECT_EQ(std::stod(Notifier::timeText(c.seconds)), c.seconds);
    }
}

// The core lists b before a, and the result must keep that: b1, b2, a1. Sorting by ID would put a1
// first. The conversations of b also show that a missing status is accepted.
TEST(NotifierFetch, ReadsTheProjectsThenEachProjectsConversationsInOrder) {
    RawHTTPServer core([](const RawHTTPServer::Request& request) {
        if (request.target == "/api/projects") {
            return RawHTTPServer::answer(
                200, R"([{"id":"b","name":"B","path":"/b"},{"id":"a","name":"A","path":"/a"}])");
        }
        if (request.target == "/api/projects/b/conversations") {
            return RawHTTPServer::answer(200,
                                         R"([{"id":"b1","project_id":"b"},{"id":"b2","project_id":"b"}])");
        }
        if (request.target == "/api/projects/a/conversations") {
            return RawHTTPServer::answer(200, R"([{"id":"a1","project_id":"a","status":"running"}])");
        }
        return RawHTTPServer::answer(404, "{}");
    });
    const auto snapshot = Notifier::fetchSnapshot(CoreClient(core.port(), "token"));
    ASSERT_EQ(snapshot.projects.size(), 2u);
    EXPECT_EQ(snapshot.projects[0].id, "b");
    std::vector<std::string> ids;
    for (const auto& conversation : snapshot.conversations) {
        ids.push_back(conversation.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"b1", "b2", "a1"}));
}

// The project list succeeds and only the conversations fail. The whole fetch must throw, since a
// partial snapshot would be compared with the last one as if it were complete.
TEST(NotifierFetch, FailsWhenAnyCallFails) {
    RawHTTPServer core([](const RawHTTPServer::Request& request) {
        if (request.target == "/api/projects") {
            return RawHTTPServer::answer(200, R"([{"id":"a","name":"A","path":"/a"}])");
        }
        return RawHTTPServer::answer(500, R"({"error":{"message":"boom"}})");
    });
    EXPECT_THROW(Notifier::fetchSnapshot(CoreClient(core.port(), "token")), CoreAPIError);
}
