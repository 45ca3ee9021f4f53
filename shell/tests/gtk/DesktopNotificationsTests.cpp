// Desktop notifications through a real session bus (run-in-session --bus), with a recording notification
// service of the tests' own in place of the desktop's.
#include "gtk/MainContextWait.hpp"
#include "gtk/NotificationServer.hpp"
#include "gtk/platform/DesktopNotifications.hpp"
#include "gtk/platform/GObjectPtr.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace ostrel;
using ostrel::testing::NotificationServer;
using ostrel::testing::roundTrip;
using ostrel::testing::waitUntil;

namespace {

// Posts requests through DesktopNotifications, reads what arrived at the recording server, then
// plays the user by clicking or dismissing there. The results come back through the fixture:
// opened and events are filled by the two callbacks, activations by the application's signal. Bus
// traffic arrives later than the call that caused it, so tests wait with waitUntil or roundTrip
// before they check. The capabilities a server is built with matter too: this full list includes
// body-markup, which decides whether the body is escaped.
const std::vector<std::string> fullService{"actions", "body", "body-markup", "sound"};

class DesktopNotificationsTest : public ::testing::Test {
protected:
    DesktopNotificationsTest() {
        const char* session = std::getenv("OSTREL_TEST_SESSION");
        // The null test comes first because a std::string must not be built from a null pointer.
        if (session == nullptr || std::string(session) != "bus") {
            // ADD_FAILURE only records the failure and carries on, so the abort is what ends the
            // run.
            ADD_FAILURE() << "run this suite under shell/tests/gtk/run-in-session --bus";
            std::abort(); // never post to the desktop of whoever runs it
        }
        // The signal passes its data as a plain pointer, so the lambda captures nothing and
        // receives the address of activations; the plus sign turns it into a function pointer.
        g_signal_connect(application.get(), "activate",
                         G_CALLBACK(+[](GApplication*, gpointer count) { ++*static_cast<int*>(count); }),
                         &activations);
    }

    // Static, because it runs to initialise the first member, before the others exist. Registering
    // gives the application its bus connection. The caller takes over the new reference, also
    // after a failed registration, which is recorded as a test failure.
    static GApplication* registeredApplication() {
        GApplication* application = g_application_new("app.ostrel.Code", G_APPLICATION_DEFAULT_FLAGS);
        GError* error = nullptr;
        if (!g_application_register(application, nullptr, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        return application;
    }

    // Posts and waits until the service has the notification; its record.
    NotificationServer::Notification post(NotificationServer& server, const NotificationRequest& request) {
        // Counting first lets the wait recognise a new record even when earlier ones are there.
        const auto before = server.received().size();
        notifications.add(request);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(waitUntil([&] { return server.received().size() > before; }));
        // Calling back() on an empty vector is undefined, so a blank record stands in when nothing
        // has arrived.
        return server.received().empty() ? NotificationServer::Notification{} : server.received().back();
    }

    // Declared before notifications, which takes its pointer on construction; members are
    // destroyed in reverse, so the application also outlives it.
    GObjectPtr<GApplication> application{registeredApplication()};
    int activations = 0;
    std::vector<std::string> opened;
    // What happened, in order: "open <conversation>", "token <token>".
    std::vector<std::string> events;
    // The callbacks write into opened and events, so both are declared above and exist for as long
    // as this object does.
    DesktopNotifications notifications{
        application.get(),
        [this](const std::string& conversationID) {
            opened.push_back(conversationID);
            events.push_back("open " + conversationID);
        },
        [this](const std::string& token) { events.push_back("token " + token); }};
};

} // namespace

TEST_F(DesktopNotificationsTest, NothingIsPostedWithoutANotificationService) {
    notifications.add({"c1-approval-1.0", "Ostrel", "Before any service", "c1"});
    // Lets the first request run its course on the bus before a service appears; otherwise it
    // might still be under way and reach the new server.
    roundTrip(g_application_get_dbus_connection(application.get()));

    NotificationServer server(fullService);
    post(server, {"c1-approval-2.0", "Ostrel", "With a service", "c1"});
    // Exactly one record shows that the earlier request was dropped, not kept for later delivery.
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].body, "With a service");
}

TEST_F(DesktopNotificationsTest, ANotificationCarriesTitleBodyDefaultSoundAndTheApplication) {
    NotificationServer server(fullService);
    const auto shown = post(server, {"c1-needsApproval-1.5", "Ostrel",
                                     "\u201CFix <b> & more\u201D is waiting for your approval.", "c1"});
    EXPECT_EQ(shown.applicationName, "Ostrel Code");
    EXPECT_EQ(shown.icon, "app.ostrel.Code");
    EXPECT_EQ(shown.summary, "Ostrel");
    EXPECT_EQ(shown.body, "\u201CFix &lt;b&gt; &amp; more\u201D is waiting for your approval.")
        << "a service that reads markup must show the title as written";
    // Actions are a flat list of key and label pairs; this is one pair, the key "default" with an
    // empty label.
    EXPECT_EQ(shown.actions, (std::vector<std::string>{"default", ""}));
    // Comparing the whole map also rules out extra hints. The inner quotes come from the text form
    // of a string GVariant.
    EXPECT_EQ(shown.hints,
              (std::map<std::string, std::string>{{"desktop-entry", "'app.ostrel.Code'"},
                                                  {"sound-name", "'message-new-instant'"},
                                                  {"x-ostrel-code-identifier", "'c1-needsApproval-1.5'"}}));
    // In the notification protocol 0 means that nothing is replaced, and the -1 below leaves the
    // time on screen to the service.
    EXPECT_EQ(shown.replacesID, 0u);
    EXPECT_EQ(shown.expireTimeout, -1);
}

TEST_F(DesktopNotificationsTest, AServiceWithoutMarkupGetsTheBodyAsItIs) {
    // Without body-markup in the list the angle brackets and the ampersand must arrive unescaped,
    // or the user would read the entities.
    NotificationServer server({"actions", "body"});
    EXPECT_EQ(post(server, {"app-finished-1.0", "Code", "Fix <b> & more", std::nullopt}).body,
              "Fix <b> & more");
}

TEST_F(DesktopNotificationsTest, AConversationsNewerNotificationReplacesItsShownOne) {
    NotificationServer server(fullService);
    const auto first = post(server, {"c1-approval-1.0", "Ostrel", "first", "c1"});
    // These two posts lie between the c1 ones, so the later match with first.id shows that the id
    // is remembered per conversation, not just from the latest post.
    EXPECT_EQ(post(server, {"c2-approval-1.0", "Ostrel", "other conversation", "c2"}).replacesID, 0u);
    EXPECT_EQ(post(server, {"app-failed-1.0", "Code", "no conversation", std::nullopt}).replacesID, 0u);
    const auto second = post(server, {"c1-finished-2.0", "Ostrel", "second", "c1"});
    EXPECT_EQ(second.replacesID, first.id);

    server.dismiss(second.id);
    // The news of the dismissal has to reach the application before the next post, or that post
    // would still try to replace the closed notification.
    roundTrip(g_application_get_dbus_connection(application.get()));
    EXPECT_EQ(post(server, {"c1-approval-3.0", "Ostrel", "after the dismissal", "c1"}).replacesID, 0u);
}

TEST_F(DesktopNotificationsTest, AClickOpensTheConversationThroughTheApplicationAction) {
    NotificationServer server(fullService);
    // The conversation differs from the "c1" in the identifier, so the result shows which of the
    // two fields a click uses.
    const auto shown = post(server, {"c1-approval-1.0", "Ostrel", "Needs you", "conversation-42"});
    server.click(shown.id);
    ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, (std::vector<std::string>{"conversation-42"}));
    EXPECT_EQ(activations, 0);

    // The same action from outside, as the desktop would activate it.
    g_action_group_activate_action(G_ACTION_GROUP(application.get()),
                                   DesktopNotifications::openConversationAction,
                                   g_variant_new_string("conversation-7"));
    // No wait is needed here: the action runs within the activating call.
    EXPECT_EQ(opened.back(), "conversation-7");
}

TEST_F(DesktopNotificationsTest, TheServicesActivationTokenIsHandedOnBeforeTheClickIsCarriedOut) {
    NotificationServer server(fullService);
    const auto shown = post(server, {"c1-approval-1.0", "Ostrel", "Needs you", "c1"});
    server.click(shown.id, "ostrel-test-token_TIME42");
    ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
    // Comparing the full list fixes the order as well as the content: the token first, then the
    // conversation.
    EXPECT_EQ(events, (std::vector<std::string>{"token ostrel-test-token_TIME42", "open c1"}));

    // A later click without a token has none left over.
    server.click(shown.id);
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(events.back(), "open c1");
    // Three entries in all: token and open from the first click, and a lone open from the second.
    EXPECT_EQ(events.size(), 3u);
}

TEST_F(DesktopNotificationsTest, AClickWithoutAConversationOnlyActivatesTheApplication) {
    NotificationServer server(fullService);
    const auto shown = post(server, {"app-finished-1.0", "Code", "Done", std::nullopt});
    server.click(shown.id);
    // With no conversation in the request, the click shows up as an activation and opened stays
    // empty.
    ASSERT_TRUE(waitUntil([&] { return activations == 1; }));
    EXPECT_TRUE(opened.empty());
}

TEST_F(DesktopNotificationsTest, AClickOnAnotherApplicationsNotificationIsIgnored) {
    NotificationServer server(fullService);
    const auto shown = post(server, {"c1-approval-1.0", "Ostrel", "Needs you", "c1"});
    // The foreign id is clicked first on purpose: signals from one sender arrive in order, so once
    // the real click has opened c1, the foreign one has been handled too and no extra waiting is
    // needed.
    server.click(shown.id + 100);
    server.click(shown.id);
    ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, (std::vector<std::string>{"c1"}));
    // An unknown id must not pass for a click without a conversation, which would have raised this
    // count.
    EXPECT_EQ(activations, 0);
}
