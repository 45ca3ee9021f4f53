/*
 * Pins down the order in which providers with keys are listed and which strings count as a
 * provider identifier.
 */
#include "launch/ProviderID.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace ostrel;

TEST(ProviderID, KeyedFollowsWithKeysInOrder) {
    EXPECT_EQ(ProviderID::keyed(), (std::vector<std::string>{"anthropic", "openai"}));
}

TEST(ProviderID, Validity) {
    struct Case {
        std::string identifier;
        bool valid;
    };
    // The length limit lies between 32 and 33. The last string is given its length of 3, or it
    // would end at the NUL and test just "a".
    const Case cases[] = {
        {"anthropic", true},
        {"open_ai-2", true},
        {std::string(32, 'a'), true},
        {std::string(33, 'a'), false},
        {"", false},
        {"Anthropic", false},
        {"open ai", false},
        {"open.ai", false},
        {"caf\xC3\xA9", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(ProviderID::isValid(c.identifier), c.valid);
    }
}
