/*
 * Posts notifications about conversations while the app is in the background, either from a core's
 * own messages or by polling. A poll goes from pollStep() to a blocking call and back through the
 * main thread to pollFinished(), which compares the new snapshot with previous_ and posts the
 * differences. epoch_ travels with each poll, so that a result from before a change of client or
 * activity can be told apart and dropped.
 */
#include "app/attention/Notifier.hpp"

#include "client/AttentionDiff.hpp"

#include <charconv>
#include <chrono>
#include <exception>
#include <map>

namespace ostrel {

namespace {

std::string_view kindText(AttentionEvent::Kind kind) {
    return kind == AttentionEvent::Kind::needsApproval ? "needsApproval" : "turnEnded";
}

} // namespace

std::shared_ptr<Notifier> Notifier::make(Services services) {
    // The constructor is private, which rules out make_shared. A shared owner is needed because
    // the callbacks rely on weak_from_this().
    return std::shared_ptr<Notifier>(new Notifier(std::move(services)));
}

Notifier::Notifier(Services services) : services_(std::move(services)) {}

void Notifier::setClient(std::optional<CoreClient> client) {
    client_ = std::move(client);
    previous_.reset();
    ++epoch_;
}

void Notifier::setPollingEnabled(bool enabled) {
    pollingEnabled_ = enabled;
    if (!enabled) {
        timer_.reset();
    }
}

void Notifier::setAppActive(bool active) {
    appActive_ = active;
    // Each call starts afresh, even with an unchanged value: the old timer goes, and the first
    // poll after it only records a snapshot.
    timer_.reset();
    previous_.reset();
    ++epoch_;
    if (active || !pollingEnabled_) {
        return;
    }
    timer_ = services_.timer.repeat(pollInterval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->pollStep();
        }
    });
    pollStep();
}

void Notifier::pollStep() {
    // A tick during a running poll is skipped: if one takes 5 seconds, the ticks at 2 and 4
    // seconds do nothing and the one at 6 polls again.
    if (!client_ || polling_) {
        return;
    }
    polling_ = true;
    // The call gets copies of what it needs, so it touches no member off the main thread, and the
    // weak pointer lets the notifier go away meanwhile.
    services_.calls->run([weak = weak_from_this(), client = *client_, fetch = services_.fetch,
                          mainThread = services_.mainThread, epoch = epoch_] {
        std::optional<Snapshot> snapshot;
        try {
            snapshot = fetch(client);
        } catch (const std::exception&) {
            // An unreachable core or a bad reply: the next tick tries again against the same snapshot.
        }
        // Posted after a failed fetch too, with no snapshot, because pollFinished() must clear
        // polling_ or no later poll would start.
        mainThread->post([weak, epoch, snapshot = std::move(snapshot)]() mutable {
            if (auto self = weak.lock()) {
                self->pollFinished(epoch, std::move(snapshot));
            }
        });
    });
}

void Notifier::pollFinished(std::uint64_t epoch, std::optional<Snapshot> snapshot) {
    polling_ = false;
    // The timer is checked as well because setPollingEnabled(false) drops it without advancing
    // epoch_.
    if (!snapshot || epoch != epoch_ || !timer_) {
        return;
    }
    if (previous_) {
        std::map<std::string, std::string> projectNames;
        for (const auto& project : snapshot->projects) {
            projectNames.emplace(project.id, project.name); // the first of a repeated ID counts
        }
        for (const auto& event : AttentionDiff::events(*previous_, snapshot->conversations, projectNames)) {
            post(event.title(), event.body(), event.conversationID, kindText(event.kind));
        }
    }
    previous_ = std::move(snapshot->conversations);
}

void Notifier::post(const std::string& title, const std::string& body,
                    const std::optional<std::string>& conversationID, std::string_view kind) {
    // For conversation "c7", kind "turnEnded" and time 12.5 this gives "c7-turnEnded-12.5".
    std::string identifier = conversationID.value_or("app");
    identifier.append("-").append(kind).append("-").append(timeText(services_.now()));
    services_.center->add({std::move(identifier), title, body, conversationID});
}

void Notifier::coreNotify(const CoreMessage::Notify& message) {
    if (appActive_) {
        return;
    }
    post(message.title.empty() ? "Code" : message.title, message.body, message.conversationID,
         rawValue(message.kind));
}

Notifier::Snapshot Notifier::fetchSnapshot(const CoreClient& client) {
    Snapshot snapshot{client.projects(), {}};
    for (const auto& project : snapshot.projects) {
        auto conversations = client.conversations(project.id);
        snapshot.conversations.insert(snapshot.conversations.end(),
                                      std::make_move_iterator(conversations.begin()),
                                      std::make_move_iterator(conversations.end()));
    }
    return snapshot;
}

double Notifier::secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string Notifier::timeText(double seconds) {
    // Fixed notation can be long: the largest doubles have 309 digits before the point, which
    // still fits.
    char buffer[400];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed).ptr;
    std::string text(buffer, end);
    if (text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

} // namespace ostrel
