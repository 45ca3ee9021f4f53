#include "TurnHistory.hpp"

namespace ostrel::core {

long TurnHistory::estimateTokens(const std::string& text) {
    return static_cast<long>(text.size() / 3) + 8;
}

std::optional<TurnHistory> TurnHistory::fit(const std::vector<ChatMessage>& conversation, long budgetTokens) {
    // Both APIs want the roles to alternate: consecutive messages of one role are sent as one.
    std::vector<TurnMessage> turns;
    std::vector<std::size_t> sources; // how many stored messages each one joins
    for (const auto& message : conversation) {
        if ((message.role != "user" && message.role != "assistant") || message.text.empty()) {
            continue;
        }
        if (!turns.empty() && turns.back().role == message.role) {
            turns.back().text += "\n\n" + message.text;
            ++sources.back();
        } else {
            turns.push_back({message.role, message.text});
            sources.push_back(1);
        }
    }
    TurnHistory history;
    long used = 0;
    std::size_t first = turns.size();
    while (first > 0 && used + estimateTokens(turns[first - 1].text) <= budgetTokens) {
        used += estimateTokens(turns[--first].text);
    }
    if (first == turns.size()) {
        return std::nullopt;
    }
    while (first < turns.size() && turns[first].role != "user") {
        ++first;
    }
    for (std::size_t i = 0; i < turns.size(); ++i) {
        if (i < first) {
            history.leftOut += sources[i];
        } else {
            history.bytes += turns[i].text.size();
            history.messages.push_back(std::move(turns[i]));
        }
    }
    return history;
}

} // namespace ostrel::core
