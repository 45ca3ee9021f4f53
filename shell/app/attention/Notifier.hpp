#pragma once

#include "app/attention/AttentionNotifier.hpp"
#include "app/attention/NotificationCenter.hpp"
#include "app/runtime/BlockingCalls.hpp"
#include "app/runtime/MainThread.hpp"
#include "app/runtime/Timer.hpp"
#include "client/ConversationInfo.hpp"
#include "client/CoreClient.hpp"
#include "client/ProjectInfo.hpp"
#include "launch/CoreMessage.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// Tells the user when a conversation needs them while the app is in the background. A core on the
// current boot protocol says so itself (coreNotify); for a legacy core the notifier polls the core's
// conversations every 2 seconds while the app is in the background and lets AttentionDiff decide.
//
// Main thread only. Polls run as blocking calls, one at a time, and their results come back to the main
// thread; a result that arrives after the app was reactivated or the client changed is dropped.
class Notifier final : public AttentionNotifier, public std::enable_shared_from_this<Notifier> {
public:
    struct Snapshot {
        std::vector<ProjectInfo> projects;
        std::vector<ConversationInfo> conversations;
    };
    // One poll with a client: blocks, and throws whatever the client throws.
    using Fetch = std::function<Snapshot(const CoreClient&)>;

    struct Services {
        std::shared_ptr<NotificationCenter> center;
        std::shared_ptr<MainThread> mainThread;
        // Where polls run.
        std::shared_ptr<BlockingCalls> calls;
        // Must outlive the notifier.
        Timer& timer;
        Fetch fetch = fetchSnapshot;
        // Seconds since 1970-01-01 UTC, for the notifications' identifiers.
        std::function<double()> now = secondsSince1970;
    };

    static constexpr Timer::Seconds pollInterval{2.0};

    static std::shared_ptr<Notifier> make(Services services);

    // The client of the running core, or nothing. Either way the next poll only records its snapshot.
    void setClient(std::optional<CoreClient> client) override;
    // Off also stops the polling; on starts nothing until the app goes to the background.
    void setPollingEnabled(bool enabled) override;
    // Going to the background with polling enabled polls at once and then every 2 seconds; either change
    // forgets the last snapshot.
    void setAppActive(bool active) override;
    bool appActive() const noexcept { return appActive_; }

    // kind: "needsApproval", "turnEnded", or the kind of a core's notify message.
    void post(const std::string& title, const std::string& body,
              const std::optional<std::string>& conversationID, std::string_view kind);
    // A core's notify message, posted only while the app is in the background; an empty title is "Code".
    void coreNotify(const CoreMessage::Notify& message) override;

    // The projects, then the conversations of each project in the order of the projects.
    static Snapshot fetchSnapshot(const CoreClient& client);
    static double secondsSince1970();
    // The shortest decimal text that reads back as the same double, always with a point and a digit after.
    static std::string timeText(double seconds);

private:
    explicit Notifier(Services services);

    void pollStep();
    void pollFinished(std::uint64_t epoch, std::optional<Snapshot> snapshot);

    Services services_;
    std::optional<CoreClient> client_;
    bool pollingEnabled_ = false;
    bool appActive_ = true;
    std::unique_ptr<Timer::Scheduled> timer_;
    // Absent: the next completed poll only records.
    std::optional<std::vector<ConversationInfo>> previous_;
    bool polling_ = false;
    // Advanced by every change that makes a poll in flight stale.
    std::uint64_t epoch_ = 0;
};

} // namespace ostrel
