#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::core {

// What happens in conversations, for the pages that watch them: each watcher of a conversation gets
// every event published for it, in order, from the moment it subscribed. Safe to use from any thread.
class ConversationEvents {
public:
    struct Event {
        std::string name; // "conversation", "text" or "deleted"
        std::string data; // JSON
    };

    class Subscription {
    public:
        // The next event, or nothing after `timeout` or once closed (see closed()).
        std::optional<Event> next(std::chrono::milliseconds timeout);
        bool closed() const;

    private:
        friend class ConversationEvents;
        mutable std::mutex mutex_;
        std::condition_variable changed_;
        std::deque<Event> queue_;
        bool closed_ = false;
    };

    std::shared_ptr<Subscription> subscribe(const std::string& conversationID);
    void publish(const std::string& conversationID, const Event& event);
    // Ends every subscription, so that the streams that serve them end too.
    void closeAll();

private:
    std::mutex mutex_;
    bool closing_ = false;
    std::map<std::string, std::vector<std::weak_ptr<Subscription>>> watchers_;
};

} // namespace ostrel::core
