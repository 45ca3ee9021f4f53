// The assistant's turns with a real model: the history that fits, the streamed answer, retries, and how
// the turn ends in the conversation.

#include "Assistant.hpp"
#include "ModelChoice.hpp"
#include "TurnHistory.hpp"

#include <malloc.h>

#include <algorithm>

namespace ostrel::core {

namespace {

using namespace std::chrono_literals;

// Rate limits and overload are retried this often, after the server's retry-after or a doubling back-off.
constexpr int retries = 3;
// Caps only the wait a server asks for: a retry-after of 300 seconds becomes 60. The back-off
// stays well below it.
constexpr std::chrono::seconds longestRetryWait = 60s;
// What the providers' models hold at least; a server of the user's own that reports nothing gets a
// window small enough for most local models.
constexpr long anthropicWindow = 200'000;
constexpr long openAiWindow = 128'000;
constexpr long unreportedWindow = 8'192;
// In tokens; small windows reserve less, see answerRoom.
constexpr long longestAnswer = 4'096;
// The most answers one turn takes before it stops and says so.
constexpr int maxSteps = 25;

// Works from the right so that an insertion does not shift the places still to come: 1234567
// becomes 1234,567 and then 1,234,567. The signed cast matters for short numbers, where size minus
// three would wrap around; at 128 the position is 0 and no comma is added.
std::string thousands(long value) {
    std::string digits = std::to_string(value);
    for (auto at = static_cast<long>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

// A server that reports far fewer prompt tokens than the prompt could possibly hold has cut it; no
// tokenizer packs more than eight bytes into a token.
bool serverCutPrompt(const StreamOutcome& outcome, std::size_t bytesSent) {
    // A prompt of 80,000 bytes holds at least 10,000 tokens, so a report of 8,192 (65,536 bytes at
    // most) means it was cut, while 12,000 passes. Below 4,096 bytes, or without a reported count,
    // only the server's own flag decides.
    return outcome.serverTruncated || (outcome.promptTokens && bytesSent >= 4096 &&
                                       *outcome.promptTokens * 8 < static_cast<long>(bytesSent));
}

} // namespace

// Begins a turn for a new message and also resumes one after a permission was answered; both run
// on a fresh thread with the settings read at this moment.
void Assistant::startModelTurn(const std::string& conversationID, const std::string& provider,
                               const std::string& model) {
    const auto settings = library_.read([](const LibraryState& state) { return state.settings; });
    auto resolved = ModelChoice::resolve(provider, model, settings, keys_, roots_);
    auto turn = std::make_shared<LiveTurn>(conversationID);
    // Must come before the lock below, since reapTurns takes the same non-recursive mutex.
    reapTurns();
    std::lock_guard lock(turnsMutex_);
    // Entered before the thread starts, so even a turn that ends at once finds its own entry to
    // remove.
    live_[conversationID] = turn;
    if (!resolved.target) {
        // A turn that cannot start still ends the normal way, with the problem as a notice in the
        // conversation. It needs a thread for that, because endModelTurn locks turnsMutex_, which
        // is held here.
        turnThreads_.emplace_back(turn, std::thread([this, turn, problem = resolved.problem] {
                                      endModelTurn(turn, {"", {{problem, "error"}}});
                                      turn->done = true;
                                  }));
        return;
    }
    // The thread owns its copy of the target and shares the turn. done is set as the last act, so
    // a thread that reapTurns finds done has nothing left but to return.
    turnThreads_.emplace_back(turn, std::thread([this, turn, target = std::move(*resolved.target)] {
                                  runModelTurn(turn, target);
                                  turn->done = true;
                              }));
}

void Assistant::reapTurns() {
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(turnsMutex_);
        for (auto it = turnThreads_.begin(); it != turnThreads_.end();) {
            if (it->first->done) {
                // The thread is moved out before its entry is erased; destroying it while joinable
                // would terminate the process.
                finished.push_back(std::move(it->second));
                it = turnThreads_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock, so other users of turnsMutex_ do not wait for threads to exit.
    for (auto& thread : finished) {
        thread.join();
    }
}

long Assistant::contextWindow(const ModelTarget& target) {
    if (target.kind == ModelKind::anthropic) {
        return anthropicWindow;
    }
    if (target.kind == ModelKind::openai) {
        return openAiWindow;
    }
    // The line break keeps server and model apart in the key, so that two different pairs do not
    // run together into one.
    const std::string cacheKey = target.root + "\n" + target.model;
    {
        // The lock covers only the lookup and is not held while the server is asked, which may
        // take long. Two turns may then both ask, and the later one overwrites the entry.
        std::lock_guard lock(turnsMutex_);
        if (const auto found = windows_.find(cacheKey); found != windows_.end()) {
            return found->second;
        }
    }
    const auto reported = ModelClient::reportedContextWindow(target);
    if (!reported) {
        return unreportedWindow; // asked again next turn: the server may not have been up
    }
    std::lock_guard lock(turnsMutex_);
    windows_[cacheKey] = *reported;
    return *reported;
}

void Assistant::addNotice(const std::string& conversationID, const std::string& text,
                          const std::string& level) {
    // If the conversation is gone, nothing is stored and publish sends nothing.
    library_.update([&](LibraryState& state) {
        if (Conversation* conversation = state.conversation(conversationID)) {
            conversation->notice(text, level);
        }
    });
    publish(conversationID);
}

// Takes the target by value because an empty model name is filled in here, with the first model
// the server lists or "default" when it lists none.
void Assistant::runModelTurn(const std::shared_ptr<LiveTurn>& turn, ModelTarget target) {
    const std::string& id = turn->conversationID();
    try {
        if (target.model.empty()) {
            const auto listed = ModelClient::listModels(target);
            target.model = listed && !listed->empty() ? listed->front() : "default";
        }
        const long window = contextWindow(target);
        // A quarter of the window at most goes to the answer: 8,192 gives 2,048 and leaves 6,144
        // for the history, while 128,000 reaches the cap of 4,096.
        const long answerRoom = std::min(longestAnswer, window / 4);
        // The model answers, the tools it calls run (or wait for the person), and the model answers
        // again, until it answers without calling a tool.
        for (;;) {
            // Comes first because a turn resumed after an approval starts with calls still open.
            // On false the turn waits for the person or has already ended, so it must not be ended
            // here.
            if (!runOpenCalls(turn)) {
                return;
            }
            // The turn may have been cancelled while tools ran; checking here avoids sending
            // another request.
            if (turn->cancelled()) {
                endModelTurn(turn, cancelledEnding(*turn));
                return;
            }
            // Counted from the stored conversation and not in a local variable, so the limit also
            // holds across approvals, each of which continues on a new thread.
            const int steps = stepsTaken(id);
            if (steps >= maxSteps) {
                endModelTurn(turn, {"",
                                    {{"This turn stopped after " + std::to_string(maxSteps) +
                                          " steps, the most one turn takes. Send a message to let the "
                                          "assistant go on.",
                                      "info"}}});
                return;
            }
            // Read again in each round, because the last one added an answer and the results of
            // its tools.
            const auto messages = library_.read([&](const LibraryState& state) {
                const auto found = std::ranges::find(state.conversations, id, &Conversation::id);
                return found == state.conversations.end() ? std::vector<ChatMessage>{} : found->messages;
            });
            // The answer's share is taken off first, so that prompt and answer fit the window
            // together.
            const auto history = TurnHistory::fit(messages, window - answerRoom);
            if (!history) {
                endModelTurn(
                    turn,
                    {"",
                     {{"Your message is too long for the model’s context window of " + thousands(window) +
                           " tokens. Shorten it, or choose a model with a larger window in Settings.",
                       "error"}}});
                return;
            }
            // Told only before the first answer; otherwise each round of tool calls would repeat
            // the notice.
            if (history->leftOut > 0 && steps == 0) {
                addNotice(id,
                          "The oldest " + std::to_string(history->leftOut) +
                              (history->leftOut == 1 ? " message" : " messages") +
                              " did not fit the model’s context window of " + thousands(window) +
                              " tokens and " + (history->leftOut == 1 ? "was" : "were") +
                              " left out of this turn.",
                          "info");
            }
            auto outcome = streamWithRetries(turn, target, history->messages, static_cast<int>(answerRoom));
            // Calls are carried out only from a complete answer. One that was cut or cancelled may
            // hold unfinished calls, so it ends the turn instead.
            if (outcome.ending == StreamOutcome::Ending::complete && !outcome.toolCalls.empty()) {
                if (!storeCallingAnswer(turn, std::move(outcome.toolCalls))) {
                    return;
                }
                continue;
            }
            endModelTurn(turn, answerEnding(outcome, target, history->bytes, *turn));
            return;
        }
    } catch (const std::exception& error) {
        // The details go to the log and the person gets a plain notice. If the turn was already
        // claimed, the call below does nothing.
        channel_.log("a turn in " + id + " failed: " + error.what());
        endModelTurn(turn, {"", {{"Code could not finish this turn. Send your message again.", "error"}}});
    }
}

// Turns the outcome of the stream into what the conversation keeps. A complete or failed answer
// gets no ending mark; a failure is explained by its notice alone.
Assistant::Ending Assistant::answerEnding(const StreamOutcome& outcome, const ModelTarget& target,
                                          std::size_t bytesSent, const LiveTurn& turn) const {
    Ending ending;
    switch (outcome.ending) {
    case StreamOutcome::Ending::complete:
        if (outcome.lengthLimited) {
            ending.notices.emplace_back("The answer stopped at the model’s length limit.", "info");
        }
        break;
    case StreamOutcome::Ending::cut:
        ending.ending = "cut";
        ending.notices.emplace_back("The answer from " + target.label +
                                        " was cut off. What arrived is kept above; send your message again "
                                        "for a whole answer.",
                                    "error");
        break;
    case StreamOutcome::Ending::cancelled:
        ending = cancelledEnding(turn);
        break;
    case StreamOutcome::Ending::failed:
        ending.notices.emplace_back(outcome.failure.describe(target), "error");
        break;
    }
    if (serverCutPrompt(outcome, bytesSent)) {
        ending.notices.emplace_back("The model server cut the start of this conversation to fit its "
                                    "context window (it read only " +
                                        thousands(*outcome.promptTokens) +
                                        " tokens), so the answer may miss what was said earlier.",
                                    "info");
    }
    return ending;
}

Assistant::Ending Assistant::cancelledEnding(const LiveTurn& turn) const {
    // A person who pressed stop knows why the answer ends, so only the interruption by the core is
    // explained.
    if (turn.stoppedByUser()) {
        return {"stopped", {}};
    }
    return {"stopped", {{"This turn was interrupted when the core stopped.", "info"}}};
}

StreamOutcome Assistant::streamWithRetries(const std::shared_ptr<LiveTurn>& turn, const ModelTarget& target,
                                           const std::vector<TurnMessage>& messages, int maxTokens) {
    const std::string& id = turn->conversationID();
    for (int attempt = 0;; ++attempt) {
        // Set by the first piece that arrives. After that a retry is ruled out, because the new
        // answer would be added behind the partial one already shown.
        bool received = false;
        auto outcome = ModelClient::stream(
            target, messages, maxTokens,
            [&](std::string_view piece) {
                received = true;
                // add supplies the index that is published with the piece. A piece need not be
                // valid UTF-8 by itself, hence the replace handler.
                turn->add(piece, [&](long index) {
                    events_.publish(id,
                                    {"text", nlohmann::json{{"piece", index}, {"text", piece}}.dump(
                                                 -1, ' ', false, nlohmann::json::error_handler_t::replace)});
                });
            },
            [&] { return turn->cancelled(); });
        // Attempts count from 0, so with three retries at most four requests are sent.
        if (outcome.ending != StreamOutcome::Ending::failed || !outcome.failure.retryable() || received ||
            attempt == retries) {
            return outcome;
        }
        // Without a retry-after the waits are 1, 2 and 4 seconds for attempts 0, 1 and 2.
        const auto wait =
            outcome.failure.retryAfterSeconds
                ? std::min<std::chrono::seconds>(std::chrono::seconds(*outcome.failure.retryAfterSeconds),
                                                 longestRetryWait)
                : std::chrono::seconds(1 << attempt);
        channel_.log(target.label + " is busy; trying again in " + std::to_string(wait.count()) + " s");
        // A pause that is broken off counts as a cancelled stream, so the turn ends as stopped and
        // not as failed.
        if (!turn->pause(wait)) {
            return {StreamOutcome::Ending::cancelled, {}, std::nullopt, false, false, {}};
        }
    }
}

// The turn's thread, the person's stop and a deletion can all try to end one turn. claim yields
// the text once, and whoever comes later leaves the conversation untouched.
void Assistant::endModelTurn(const std::shared_ptr<LiveTurn>& turn, const Ending& ending) {
    const auto text = turn->claim();
    if (!text) {
        return; // stopped by the user, or deleted, meanwhile
    }
    const std::string& id = turn->conversationID();
    {
        std::lock_guard lock(turnsMutex_);
        // The conversation may already have a newer turn under the same id, so the entry is
        // removed only if it is this one.
        if (const auto found = live_.find(id); found != live_.end() && found->second == turn) {
            live_.erase(found);
        }
    }
    const bool ended = library_.update([&](LibraryState& state) {
        Conversation* conversation = state.conversation(id);
        // Deleted or already idle: nothing is stored, published or announced.
        if (!conversation || conversation->status == "idle") {
            return false;
        }
        // A call left without a result could look open to runOpenCalls when the next message
        // starts a turn.
        conversation->closeOpenSteps("The turn ended before this step ran.");
        // A turn that produced no text leaves only its notices, not an empty answer.
        if (!text->empty()) {
            conversation->append("assistant", *text).ending = ending.ending;
        }
        for (const auto& [notice, level] : ending.notices) {
            conversation->notice(notice, level);
        }
        // Set in the same update as the answer, so the conversation does not become idle, and open
        // to a new message, before its answer is stored.
        conversation->status = "idle";
        return true;
    });
    if (ended) {
        publish(id);
        notifyFinished(id);
    }
    // Every change copies the whole library, and a turn runs on threads of its own, so glibc leaves freed
    // copies in many arenas; without giving them back the core grows with its longest conversation times
    // the number of arenas.
    ::malloc_trim(0);
}

} // namespace ostrel::core
