/*
 * Hands each published event to a queue per live subscription, where the thread serving that
 * watcher blocks until something arrives, the wait times out or the hub closes. The hub's lock is
 * taken before a subscription's, and next() takes only the latter, so a waiting watcher does not
 * hold up publishers. Watchers are held weakly: dropping the last owner of a subscription is what
 * ends it.
 */
#include "ConversationEvents.hpp"

namespace ostrel::core {

std::optional<ConversationEvents::Event>
ConversationEvents::Subscription::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return closed_ || !queue_.empty(); });
    // The queue decides, not closed_, so events queued before closing are still handed out one by
    // one.
    if (queue_.empty()) {
        return std::nullopt;
    }
    Event event = std::move(queue_.front());
    queue_.pop_front();
    return event;
}

bool ConversationEvents::Subscription::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::shared_ptr<ConversationEvents::Subscription>
ConversationEvents::subscribe(const std::string& conversationID) {
    auto subscription = std::make_shared<Subscription>();
    std::lock_guard lock(mutex_);
    // A subscriber that comes after closeAll() starts out closed, or it would wait for an end
    // already announced. Its own lock is not needed, as no other thread can see it yet.
    subscription->closed_ = closing_;
    auto& list = watchers_[conversationID];
    std::erase_if(list, [](const auto& watcher) { return watcher.expired(); });
    list.push_back(subscription);
    return subscription;
}

void ConversationEvents::publish(const std::string& conversationID, const Event& event) {
    std::lock_guard lock(mutex_);
    const auto found = watchers_.find(conversationID);
    if (found == watchers_.end()) {
        return;
    }
    std::erase_if(found->second, [](const auto& watcher) { return watcher.expired(); });
    if (found->second.empty()) {
        watchers_.erase(found); // nobody watches: keep no entry for it
        return;
    }
    for (const auto& watcher : found->second) {
        if (auto subscription = watcher.lock()) {
            std::lock_guard queueLock(subscription->mutex_);
            subscription->queue_.push_back(event);
            subscription->changed_.notify_all();
        }
    }
}

void ConversationEvents::closeAll() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (auto& [id, list] : watchers_) {
        for (const auto& watcher : list) {
            if (auto subscription = watcher.lock()) {
                std::lock_guard queueLock(subscription->mutex_);
                subscription->closed_ = true;
                subscription->changed_.notify_all();
            }
        }
    }
    watchers_.clear();
}

} // namespace ostrel::core
