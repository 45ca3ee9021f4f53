#pragma once

#include "LibraryRecords.hpp"
#include "ModelClient.hpp"

#include <optional>
#include <vector>

namespace ostrel::core {

// What of a conversation is sent to the model: its messages and answers (not the core's notices), from the
// newest back as far as the model's context window allows, beginning with one of the user's.
struct TurnHistory {
    std::vector<TurnMessage> messages;
    std::size_t leftOut = 0; // messages too old to fit
    std::size_t bytes = 0;   // of the texts sent

    // Nothing when even the newest message does not fit `budgetTokens`.
    static std::optional<TurnHistory> fit(const std::vector<ChatMessage>& conversation, long budgetTokens);

    // A generous guess of a text's tokens, so that what is sent fits: three bytes a token and a few for
    // the message's framing.
    static long estimateTokens(const std::string& text);
};

} // namespace ostrel::core
