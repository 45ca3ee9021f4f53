/*
 * Checks the layer between the app and the secret store: how keys are labelled, kept apart by
 * service, replaced, removed and read back, and how failures come through. The fake store holds
 * its items under a pair of service and account, which the tests plant and inspect directly.
 * Single reads and changes throw a KeychainError when the store fails, while contains() and
 * readAll() swallow it, the latter with a line in the log.
 */
#include "app/keys/KeychainError.hpp"
#include "app/keys/KeychainStore.hpp"
#include "support/CapturedStandardError.hpp"
#include "support/MemorySecretStore.hpp"

#include <gtest/gtest.h>

#include <memory>

using namespace ostrel;
using ostrel::testing::CapturedStandardError;
using ostrel::testing::MemorySecretStore;

namespace {

class KeychainStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<MemorySecretStore> memory = std::make_shared<MemorySecretStore>();
    // Declared after memory because its initialiser uses it.
    KeychainStore keychain{memory, "Ostrel Code"};
};

} // namespace

TEST(KeychainError, DescribesItselfWithTheStoresCodeAndMessage) {
    struct Case {
        int status;
        std::string message;
        std::string description;
    };
    const Case cases[] = {
        {2, "The name org.freedesktop.secrets was not provided by any .service files",
         "Keychain error 2: The name org.freedesktop.secrets was not provided by any .service files"},
        {-25300, "", "Keychain error -25300: unknown error"},
        {0, "x", "Keychain error 0: x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const KeychainError error(c.status, c.message);
        EXPECT_EQ(error.status(), c.status);
        EXPECT_EQ(error.description(), c.description);
        // what() gives a C string, so the characters are compared and not the pointers.
        EXPECT_STREQ(error.what(), c.description.c_str());
    }
}

TEST_F(KeychainStoreTest, SavingCreatesAnItemWithTheLabelAndChangesOnlyTheSecretLater) {
    keychain.save("sk-one", "openai");
    EXPECT_EQ(memory->items.at({"Ostrel Code", "openai"}),
              (MemorySecretStore::Item{"Ostrel Code: openai", "sk-one"}));

    // The label is written only when the item is created. A later save finds the item by service
    // and account and must leave a name the user gave it alone.
    memory->items.at({"Ostrel Code", "openai"}).label = "renamed by the user";
    keychain.save("sk-two", "openai");
    EXPECT_EQ(memory->items.at({"Ostrel Code", "openai"}),
              (MemorySecretStore::Item{"renamed by the user", "sk-two"}));
    EXPECT_EQ(keychain.read("openai"), "sk-two");
}

TEST_F(KeychainStoreTest, TheEmptyValueRemovesAndRemovingNothingSucceeds) {
    keychain.save("sk-one", "openai");
    keychain.save("", "openai");
    EXPECT_TRUE(memory->items.empty());
    EXPECT_NO_THROW(keychain.save("", "openai"));
    // Removing an account that was never stored counts as success, so callers need not ask
    // contains() first.
    EXPECT_NO_THROW(keychain.remove("anthropic"));
    EXPECT_EQ(keychain.read("openai"), std::nullopt);
}

TEST_F(KeychainStoreTest, ItemsOfAnotherServiceAreNotSeen) {
    // Both stores share one memory and use the same account, openai, so only the service name can
    // keep them apart.
    const KeychainStore other{memory, "Ostrel Code Beta"};
    other.save("sk-beta", "openai");
    EXPECT_FALSE(keychain.contains("openai"));
    EXPECT_TRUE(other.contains("openai"));
    EXPECT_EQ(memory->items.at({"Ostrel Code Beta", "openai"}).label, "Ostrel Code Beta: openai");
}

TEST_F(KeychainStoreTest, ReadingBytesThatAreNotUTF8GivesNothing) {
    // The bytes FF and FE never occur in UTF-8. read() therefore gives nothing, yet contains()
    // asks only whether the item exists: a true answer from it does not promise that read() has a
    // value.
    memory->items[{"Ostrel Code", "openai"}] = {"Ostrel Code: openai", "sk-\xff\xfe"};
    EXPECT_EQ(keychain.read("openai"), std::nullopt);
    EXPECT_TRUE(keychain.contains("openai"));
}

TEST_F(KeychainStoreTest, FailuresOfTheStoreReachTheCaller) {
    memory->failure = KeychainError(2, "no secret service");
    const KeychainError expected(2, "no secret service");
    // Turns a thrown error into a value that can be compared with the expected one. A call that
    // throws nothing gives nullopt, which fails the comparison, and an exception of another type
    // passes through and fails the test.
    const auto failureOf = [](const auto& call) -> std::optional<KeychainError> {
        try {
            call();
        } catch (const KeychainError& error) {
            return error;
        }
        return std::nullopt;
    };
    EXPECT_EQ(failureOf([&] { keychain.read("openai"); }), expected);
    EXPECT_EQ(failureOf([&] { keychain.save("sk", "openai"); }), expected);
    EXPECT_EQ(failureOf([&] { keychain.save("", "openai"); }), expected);
    EXPECT_EQ(failureOf([&] { keychain.remove("openai"); }), expected);
    // contains() answers false on a failing store instead of throwing, so false can also mean that
    // the store could not be asked.
    EXPECT_FALSE(keychain.contains("openai"));
}

TEST_F(KeychainStoreTest, ReadAllKeepsOnlyReadableNonEmptyTextAndLogsWhatItLeftOut) {
    memory->items[{"Ostrel Code", "anthropic"}] = {"", "sk-ant"};
    memory->items[{"Ostrel Code", "empty"}] = {"", ""};
    // In Latin-1, E9 is an accented e. In UTF-8 it opens a three-byte sequence that never follows
    // here, so the text is invalid.
    memory->items[{"Ostrel Code", "latin1"}] = {"", "caf\xe9"};
    memory->items[{"Ostrel Code Beta", "openai"}] = {"", "sk-other-service"};
    // These errors hit only the named account, while the other reads go on working.
    memory->failingAccounts.emplace("locked", KeychainError(2, "the keyring is locked"));
    memory->failingAccounts.emplace("gone", KeychainError(3, "no such object"));

    CapturedStandardError log;
    // The openai item belongs to the other service, so that key is simply absent and is not
    // logged. Both failing accounts share one line, which carries the first error only: code 2
    // from locked, not code 3 from gone. Asking for anthropic twice gives one entry.
    const auto keys =
        keychain.readAll({"anthropic", "openai", "empty", "latin1", "locked", "gone", "anthropic"});
    EXPECT_EQ(keys, (ProviderKeys{{"anthropic", "sk-ant"}}));
    EXPECT_EQ(log.read(), "ostrel-code: error: left out the stored latin1 key, which is not valid UTF-8\n"
                          "ostrel-code: error: could not read the keys of locked, gone from the Keychain: "
                          "Keychain error 2: the keyring is locked\n");
}

TEST_F(KeychainStoreTest, ReadAllWithoutAnyStoreSaysSoOncePerRun) {
    const KeychainError noService(2,
                                  "The name org.freedesktop.secrets was not provided by any .service files");
    const std::string missing = "ostrel-code: error: could not read the keys of anthropic, openai from the "
                                "Keychain: Keychain error 2: The name org.freedesktop.secrets was not "
                                "provided by any .service files\n";
    CapturedStandardError log;
    memory->failure = noService;
    EXPECT_TRUE(keychain.readAll({"anthropic", "openai"}).empty());
    // Every core start reads the keys again, through a copy of the store: the same failure is not
    // repeated, until the store has worked in between.
    const KeychainStore copy = keychain;
    EXPECT_TRUE(copy.readAll({"anthropic", "openai"}).empty());
    EXPECT_TRUE(keychain.readAll({"anthropic", "openai"}).empty());
    memory->failure.reset();
    // This read works, which arms the message again for the next failure.
    copy.readAll({"anthropic", "openai"});
    memory->failure = noService;
    copy.readAll({"anthropic", "openai"});
    // Four of the five reads fail, but only the first one and the one after the working read are
    // logged. Copies share what was logged last, or the first read through the copy would have
    // added a third line.
    EXPECT_EQ(log.read(), missing + missing);
}
