// The keychain against a real Secret Service: gnome-keyring on a private session bus, started by
// run-in-session in the mode each suite names. The suites refuse to run anywhere else, so that they never
// touch a user's own keyring.
#include "app/AppFakes.hpp"
#include "app/keys/KeyStorage.hpp"
#include "app/keys/KeychainError.hpp"
#include "app/keys/KeychainStore.hpp"
#include "gtk/SecretTool.hpp"
#include "gtk/platform/LibsecretStore.hpp"
#include "support/CapturedStandardError.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace ostrel;
using ostrel::testing::CapturedStandardError;
using ostrel::testing::QueuedCalls;
using ostrel::testing::QueuedMainThread;
using ostrel::testing::secretTool;

namespace {

// The label line of secret-tool's listing of the item.
std::string labelOf(const char* service, const char* account) {
    // Cuts the text between "label = " (eight characters) and the end of its line. For "label =
    // Ostrel Code: openai" at position 0 the newline is at 27, so 27 - 0 - 8 = 19 characters are
    // taken from position 8. Without a newline the length is huge and substr stops at the end of
    // the output.
    const auto listing = secretTool({"search", "service", service, "account", account}).output;
    const auto start = listing.find("label = ");
    if (start == std::string::npos) {
        return "";
    }
    return listing.substr(start + 8, listing.find('\n', start) - start - 8);
}

// Returns a copy of the KeychainError, or nullopt if the call succeeds. Any other exception passes
// through and fails the test.
template <class Call>
std::optional<KeychainError> failureOf(const Call& call) {
    try {
        call();
    } catch (const KeychainError& error) {
        return error;
    }
    return std::nullopt;
}

// Checks the session's name in the constructor, so before SetUp, the test body and TearDown.
// ADD_FAILURE alone would let the test go on, hence the abort, which ends the whole test program.
class SessionTest : public ::testing::Test {
protected:
    explicit SessionTest(const char* session) {
        const char* actual = std::getenv("OSTREL_TEST_SESSION");
        if (actual == nullptr || std::string(actual) != session) {
            ADD_FAILURE() << "run this suite under shell/tests/gtk/run-in-session --" << session;
            std::abort(); // never reach the keyring of whoever runs it
        }
    }

    std::shared_ptr<LibsecretStore> secrets = std::make_shared<LibsecretStore>();
    // Built from secrets, so it has to be declared after it.
    KeychainStore keychain{secrets, std::string(KeychainStore::defaultService)};
};

class UnlockedKeyring : public SessionTest {
protected:
    UnlockedKeyring() : SessionTest("keyring") {}
    // The keyring outlives each test, so an item left behind, label included, would change what
    // the next test finds.
    void TearDown() override {
        for (const char* account : {"anthropic", "openai"}) {
            keychain.remove(account);
        }
    }
};

// Needs no TearDown: its only save is expected to fail, so there is nothing to remove.
class LockedKeyring : public SessionTest {
protected:
    LockedKeyring() : SessionTest("locked-keyring") {}
};

// A bus without a keyring. Even remove throws here, so cleaning up as UnlockedKeyring does would
// fail.
class NoSecretService : public SessionTest {
protected:
    NoSecretService() : SessionTest("bus") {}
};

} // namespace

TEST_F(UnlockedKeyring, ASavedKeyIsAnItemTheDesktopsToolsFind) {
    keychain.save("sk-first", "openai");
    EXPECT_EQ(secretTool({"lookup", "service", "Ostrel Code", "account", "openai"}).output, "sk-first");
    EXPECT_EQ(labelOf("Ostrel Code", "openai"), "Ostrel Code: openai");
    EXPECT_EQ(keychain.read("openai"), "sk-first");
    EXPECT_TRUE(keychain.contains("openai"));
    EXPECT_FALSE(keychain.contains("anthropic"));
}

TEST_F(UnlockedKeyring, SavingOverAnItemChangesOnlyItsSecret) {
    // The item carries the same service and account attributes that the app uses, so the app takes
    // it for its own although another program made it.
    ASSERT_TRUE(secretTool({"store", "--label=My OpenAI key", "service", "Ostrel Code", "account", "openai"},
                           "sk-from-the-user")
                    .succeeded);
    EXPECT_EQ(keychain.read("openai"), "sk-from-the-user");

    keychain.save("sk-second", "openai");
    EXPECT_EQ(secretTool({"lookup", "service", "Ostrel Code", "account", "openai"}).output, "sk-second");
    // Had save replaced the item instead of updating it, the label would now be "Ostrel Code:
    // openai".
    EXPECT_EQ(labelOf("Ostrel Code", "openai"), "My OpenAI key");
}

TEST_F(UnlockedKeyring, TheEmptyValueRemovesTheItem) {
    keychain.save("sk-first", "openai");
    keychain.save("", "openai");
    EXPECT_FALSE(secretTool({"lookup", "service", "Ostrel Code", "account", "openai"}).succeeded);
    // A removed key reads as nullopt, not as an empty string.
    EXPECT_EQ(keychain.read("openai"), std::nullopt);
    EXPECT_NO_THROW(keychain.save("", "openai")) << "removing nothing is no failure";
}

TEST_F(UnlockedKeyring, ReadAllHandsOverWhatIsStoredAndLeavesOutWhatIsNotText) {
    keychain.save("sk-ant", "anthropic");
    // An account that was asked for but has no item is missing from the result instead of being
    // mapped to an empty value.
    EXPECT_EQ(keychain.readAll({"anthropic", "openai"}), (ProviderKeys{{"anthropic", "sk-ant"}}));

    // The Secret Service keeps bytes; what another program stored need not be UTF-8.
    secrets->create("Ostrel Code", "openai", "Ostrel Code: openai", "sk-\xff\xfe");
    // Captures from here on, so that the exact comparison below sees the output of the second
    // readAll alone.
    CapturedStandardError log;
    EXPECT_EQ(keychain.readAll({"anthropic", "openai"}), (ProviderKeys{{"anthropic", "sk-ant"}}));
    EXPECT_EQ(log.read(), "ostrel-code: error: left out the stored openai key, which is not valid UTF-8\n");
}

TEST_F(UnlockedKeyring, AnotherServiceNameKeepsItsOwnItems) {
    // Shares the secret store and the account name with the fixture's keychain; the service name
    // alone tells their items apart.
    const KeychainStore other{secrets, "Ostrel Code Tests"};
    other.save("sk-tests", "openai");
    EXPECT_EQ(secretTool({"lookup", "service", "Ostrel Code Tests", "account", "openai"}).output, "sk-tests");
    EXPECT_EQ(labelOf("Ostrel Code Tests", "openai"), "Ostrel Code Tests: openai");
    EXPECT_FALSE(keychain.contains("openai"));
    // TearDown removes items under the default service name only, so this one has to go here.
    other.remove("openai");
}

TEST_F(LockedKeyring, ACollectionThatNeedsAPromptFailsWithTheServicesMessage) {
    const auto failure = failureOf([&] { keychain.save("sk-first", "openai"); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->description().starts_with("Keychain error ")) << failure->description();
    // The message has to be the service's own text: neither a fallback for an unknown error nor
    // one that still carries the "GDBus.Error" prefix GLib puts before remote errors.
    EXPECT_EQ(failure->description().find("unknown error"), std::string::npos) << failure->description();
    EXPECT_EQ(failure->description().find("GDBus.Error"), std::string::npos) << failure->description();
    // Unlike save, readAll does not throw on a locked keyring but comes back empty.
    EXPECT_EQ(keychain.readAll({"openai"}), ProviderKeys{});
}

TEST_F(NoSecretService, EveryCallFailsAndTheCoreStartsWithoutKeys) {
    const std::string description =
        "Keychain error 2: The name org.freedesktop.secrets was not provided by any .service files";
    // All three calls run while the list is built, before the first check.
    for (const auto& failure : {failureOf([&] { keychain.read("openai"); }),
                                failureOf([&] { keychain.save("sk-first", "openai"); }),
                                failureOf([&] { keychain.remove("openai"); })}) {
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->description(), description);
    }

    // Both queues hold their work until the test runs them, which makes the order of the steps
    // below fixed.
    const auto keyring = std::make_shared<QueuedCalls>();
    const auto mainThread = std::make_shared<QueuedMainThread>();
    std::string reported;
    KeyStorage keys(keychain, keyring, mainThread, [&](const std::string& message) { reported = message; });
    CapturedStandardError log;
    // The first call yields a function and the second runs it; a failed read gives no keys and a
    // line in the log instead of an exception.
    EXPECT_EQ(keys.secrets()(), ProviderKeys{});
    keys.storeKey("openai", "sk-first", "the web UI");
    // The keyring's work goes first, and then the main thread's queue is drained so that the
    // outcome can reach the callback that fills reported.
    keyring->runAll();
    mainThread->drain();
    // One capture covers both steps: the failed read names both accounts in one line, and the
    // failed change follows in the next.
    EXPECT_EQ(
        log.read(),
        "ostrel-code: error: could not read the keys of anthropic, openai from the Keychain: " + description +
            "\nostrel-code: error: could not change the openai key in the Keychain: " + description + "\n");
    EXPECT_EQ(reported, "Code could not store the OpenAI key in the keyring: " + description);
}
