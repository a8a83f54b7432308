/*
 * Implements the channel as a mutex-guarded deque shared through a shared_ptr. Senders are counted
 * under the mutex, so the receiver can tell a quiet channel from one with no producers left.
 * Destroying the receiver marks the channel gone, and later sends fail.
 */
#include "client_events/usage_channel.hpp"

namespace tarnwick::client_events {

nlohmann::ordered_json event_to_json(const Event& event) {
    nlohmann::ordered_json json;
    json["id"] = event.id;
    json["session_id"] = event.session_id;
    json["name"] = event.name;
    json["occurred_at"] = event.occurred_at;
    json["version"] = event.version;
    json["platform"] = event.platform;
    json["environment"] = event.environment;
    return json;
}

UsageSender::UsageSender(std::shared_ptr<UsageChannelState> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
}

UsageSender::UsageSender(const UsageSender& other) : UsageSender(other.state_) {}

UsageSender::~UsageSender() {
    std::lock_guard lock(state_->mutex);
    // Waking the receiver when the last sender goes lets a waiting receive return Disconnected at
    // once instead of waiting out its timeout.
    if (--state_->senders == 0) state_->ready.notify_all();
}

bool UsageSender::send(UsageMessage message) const {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_gone) return false;
    state_->messages.push_back(std::move(message));
    state_->ready.notify_one();
    return true;
}

UsageReceiver::UsageReceiver(std::shared_ptr<UsageChannelState> state) : state_(std::move(state)) {}

UsageReceiver::~UsageReceiver() {
    // A moved-from receiver has a null state and must leave the channel alone.
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->messages.clear();
}

UsageReceiver::Status UsageReceiver::receive(std::chrono::milliseconds wait, UsageMessage& out) {
    std::unique_lock lock(state_->mutex);
    // Queued messages are still handed out after the last sender is gone; Disconnected comes only
    // once the deque is empty.
    state_->ready.wait_for(lock, wait, [this] { return !state_->messages.empty() || state_->senders == 0; });
    if (!state_->messages.empty()) {
        out = std::move(state_->messages.front());
        state_->messages.pop_front();
        return Status::Message;
    }
    return state_->senders == 0 ? Status::Disconnected : Status::Timeout;
}

UsageChannel make_usage_channel() {
    auto state = std::make_shared<UsageChannelState>();
    return UsageChannel{std::make_unique<UsageSender>(state), UsageReceiver(state)};
}

}  // namespace tarnwick::client_events
