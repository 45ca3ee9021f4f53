/*
 * Exercises saving, removing and reading provider keys without a real keyring or real threads.
 * storeKey() puts its work in the keyring queue, runWorker() runs that queue against the in-memory
 * store, and failures then wait in a second queue until mainThread->drain() hands them to the
 * callback. Tests must go through these steps in that order, and can look at the state in between
 * to see which thread did what.
 */
#include "AppFakes.hpp"
#include "app/keys/KeyStorage.hpp"
#include "support/CapturedStandardError.hpp"
#include "support/MemorySecretStore.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace ostrel;
using ostrel::testing::CapturedStandardError;
using ostrel::testing::MemorySecretStore;
using ostrel::testing::QueuedCalls;
using ostrel::testing::QueuedMainThread;

namespace {

class KeyStorageTest : public ::testing::Test {
protected:
    // Shared with the KeychainStore inside keys, so a test can plant items or a failure here and
    // inspect what was stored.
    std::shared_ptr<MemorySecretStore> memory = std::make_shared<MemorySecretStore>();
    std::shared_ptr<QueuedCalls> keyring = std::make_shared<QueuedCalls>();
    std::shared_ptr<QueuedMainThread> mainThread = std::make_shared<QueuedMainThread>();
    std::vector<std::string> failures;
    // Has to stay below the fakes: members are built in order of declaration, and this initialiser
    // uses all three of them.
    KeyStorage keys{KeychainStore(memory, "Ostrel Code"), keyring, mainThread,
                    [this](const std::string& message) { failures.push_back(message); }};

    // Runs the keychain work and returns what it logged.
    std::string runWorker() {
        // Capturing starts only now, so anything storeKey() logged on the caller's thread is not
        // part of the answer.
        CapturedStandardError log;
        keyring->runAll();
        return log.read();
    }
};

} // namespace

TEST(KeyStorageService, ComesFromTheEnvironmentWhenSetAndNotEmpty) {
    struct Case {
        Environment environment;
        std::string service;
    };
    const Case cases[] = {
        {{}, "Ostrel Code"},
        {{{"OSTREL_CODE_KEYCHAIN_SERVICE", ""}}, "Ostrel Code"},
        {{{"OSTREL_CODE_KEYCHAIN_SERVICE", "Ostrel Code Tests"}}, "Ostrel Code Tests"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        EXPECT_EQ(KeyStorage::serviceName(c.environment), c.service);
    }
}

TEST_F(KeyStorageTest, SavesAKeyOnTheWorkerAndLogsWithoutTheKey) {
    keys.storeKey("openai", "sk-secret-value", "the web UI");
    EXPECT_TRUE(memory->items.empty()) << "the keychain was called on the caller's thread";

    // The line names the provider and where the change came from, while the secret itself must not
    // show up in it.
    EXPECT_EQ(runWorker(), "ostrel-code: saved the openai key in the Keychain (from the web UI)\n");
    EXPECT_EQ(memory->items.at({"Ostrel Code", "openai"}).secret, "sk-secret-value");
    // Success has nothing to tell the user, so no call is posted to the main thread.
    EXPECT_EQ(mainThread->pending(), 0u);
}

TEST_F(KeyStorageTest, TheEmptyValueRemovesEvenWhenThereIsNoKey) {
    keys.storeKey("anthropic", "", "the web UI");
    EXPECT_EQ(runWorker(), "ostrel-code: removed the anthropic key from the Keychain (from the web UI)\n");

    // Both jobs are queued before either runs. The worker has to keep their order: the other way
    // round, the removal would come first and sk-ant would stay stored.
    keys.storeKey("anthropic", "sk-ant", "the web UI");
    keys.storeKey("anthropic", "", "the web UI");
    runWorker();
    EXPECT_TRUE(memory->items.empty());
}

TEST_F(KeyStorageTest, AnUnknownProviderIsLoggedAndNeverReachesTheKeychain) {
    // An unknown provider is refused on the caller's thread, before anything is queued, so the log
    // is captured around storeKey() itself instead of through runWorker().
    CapturedStandardError log;
    keys.storeKey("mistral", "sk-m", "the web UI");
    EXPECT_EQ(log.read(), "ostrel-code: error: ignored a key for unknown provider mistral\n");
    EXPECT_EQ(keyring->calls.size(), 0u);
}

TEST_F(KeyStorageTest, AFailureIsLoggedAndReportedOnTheMainThreadWithTheKeychainsMessage) {
    // The fake store now fails for both jobs. The first failure must not stop the second, so each
    // one gets a log line and a report of its own.
    memory->failure =
        KeychainError(2, "The name org.freedesktop.secrets was not provided by any .service files");
    const std::string description =
        "Keychain error 2: The name org.freedesktop.secrets was not provided by any .service files";
    keys.storeKey("openai", "sk-secret-value", "the web UI");
    keys.storeKey("anthropic", "", "the web UI");

    EXPECT_EQ(runWorker(),
              "ostrel-code: error: could not change the openai key in the Keychain: " + description +
                  "\nostrel-code: error: could not change the anthropic key in the Keychain: " + description +
                  "\n");
    EXPECT_TRUE(failures.empty()) << "reported off the main thread";
    mainThread->drain();
    // The log uses the provider's identifier, such as openai, and the message for the user its
    // display name, OpenAI. The verb follows what was asked for: store for a save, remove for a
    // removal.
    EXPECT_EQ(failures, (std::vector<std::string>{
                            "Code could not store the OpenAI key in the keyring: " + description,
                            "Code could not remove the Anthropic key from the keyring: " + description,
                        }));
}

TEST_F(KeyStorageTest, SecretsHandsEveryStoredKeyOfTheKnownProviders) {
    memory->items[{"Ostrel Code", "anthropic"}] = {"Ostrel Code: anthropic", "sk-ant"};
    // Same service, but mistral is not a known provider, so its item is never handed out.
    memory->items[{"Ostrel Code", "mistral"}] = {"Ostrel Code: mistral", "sk-m"};
    // What comes back is a function, not a snapshot: the store is read when it is called, so the
    // same function sees the openai key added below.
    const auto secrets = keys.secrets();
    EXPECT_EQ(secrets(), (ProviderKeys{{"anthropic", "sk-ant"}}));

    memory->items[{"Ostrel Code", "openai"}] = {"Ostrel Code: openai", "sk-open"};
    EXPECT_EQ(secrets(), (ProviderKeys{{"anthropic", "sk-ant"}, {"openai", "sk-open"}}))
        << "every launch reads the keychain anew";
}
