#include "TurnHistory.hpp"

#include <set>

namespace ostrel::core {

namespace {

const std::string notCarriedOut = "This call was not carried out.";

// A stored message as the model sees it, or nothing for what it does not see (notices, empty answers).
std::optional<TurnMessage> turnOf(const ChatMessage& message) {
    if (message.role == "tool" && message.tool.is_object()) {
        const std::string state = message.tool.value("state", "");
        const bool open = state == "waiting" || state == "running";
        return TurnMessage{"user",
                           {},
                           {},
                           {{message.tool.value("call_id", ""),
                             open || message.text.empty() ? notCarriedOut : message.text, state != "done"}}};
    }
    if (message.role == "assistant") {
        TurnMessage turn{"assistant", message.text, {}, {}};
        for (const auto& call : message.toolCalls.is_array() ? message.toolCalls : nlohmann::json::array()) {
            turn.toolCalls.push_back(
                {call.value("id", ""), call.value("name", ""), call.value("arguments", "")});
        }
        return turn.text.empty() && turn.toolCalls.empty() ? std::nullopt : std::optional(turn);
    }
    if (message.role == "user" && !message.text.empty()) {
        return TurnMessage{"user", message.text, {}, {}};
    }
    return std::nullopt;
}

void join(TurnMessage& into, TurnMessage&& next) {
    if (!next.text.empty()) {
        into.text += (into.text.empty() ? "" : "\n\n") + next.text;
    }
    into.toolCalls.insert(into.toolCalls.end(), next.toolCalls.begin(), next.toolCalls.end());
    into.toolResults.insert(into.toolResults.end(), next.toolResults.begin(), next.toolResults.end());
}

// Both APIs want every call answered in the very next message; a call without a stored result (a turn
// cut short) is answered as not carried out.
void answerEveryCall(std::vector<TurnMessage>& turns, std::vector<std::size_t>& sources) {
    for (std::size_t i = 0; i < turns.size(); ++i) {
        if (turns[i].toolCalls.empty()) {
            continue;
        }
        if (i + 1 == turns.size() || turns[i + 1].role != "user") {
            turns.insert(turns.begin() + static_cast<long>(i) + 1, TurnMessage{"user", {}, {}, {}});
            sources.insert(sources.begin() + static_cast<long>(i) + 1, 0);
        }
        std::set<std::string> answered;
        for (const auto& result : turns[i + 1].toolResults) {
            answered.insert(result.callID);
        }
        for (const auto& call : turns[i].toolCalls) {
            if (!answered.contains(call.id)) {
                turns[i + 1].toolResults.push_back({call.id, notCarriedOut, true});
            }
        }
    }
}

long estimate(const TurnMessage& turn) {
    long tokens = TurnHistory::estimateTokens(turn.text);
    for (const auto& call : turn.toolCalls) {
        tokens += TurnHistory::estimateTokens(call.name + call.arguments);
    }
    for (const auto& result : turn.toolResults) {
        tokens += TurnHistory::estimateTokens(result.content);
    }
    return tokens;
}

} // namespace

long TurnHistory::estimateTokens(const std::string& text) {
    return static_cast<long>(text.size() / 3) + 8;
}

std::optional<TurnHistory> TurnHistory::fit(const std::vector<ChatMessage>& conversation, long budgetTokens) {
    // Both APIs want the roles to alternate: consecutive messages of one role are sent as one.
    std::vector<TurnMessage> turns;
    std::vector<std::size_t> sources; // how many stored messages each one joins
    for (const auto& message : conversation) {
        auto turn = turnOf(message);
        if (!turn) {
            continue;
        }
        if (!turns.empty() && turns.back().role == turn->role) {
            join(turns.back(), std::move(*turn));
            ++sources.back();
        } else {
            turns.push_back(std::move(*turn));
            sources.push_back(1);
        }
    }
    answerEveryCall(turns, sources);
    TurnHistory history;
    long used = 0;
    std::size_t first = turns.size();
    while (first > 0 && used + estimate(turns[first - 1]) <= budgetTokens) {
        used += estimate(turns[--first]);
    }
    if (first == turns.size()) {
        return std::nullopt;
    }
    // The history begins with something the user said; results whose calls were left out go too.
    while (first < turns.size() && (turns[first].role != "user" || turns[first].text.empty())) {
        ++first;
    }
    if (first < turns.size()) {
        turns[first].toolResults.clear();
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
