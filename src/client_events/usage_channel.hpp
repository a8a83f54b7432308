// The usage channel: unbounded, many producers, one consumer (the usage
// worker). Sending never blocks; a send after the worker has gone fails and
// the message is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "client_events/event.hpp"

namespace tarnwick::client_events {

struct UsageMessage {
    enum class Kind { Event, Clear };
    Kind kind = Kind::Event;
    Event event;  // for Kind::Event

    static UsageMessage clear() { return UsageMessage{Kind::Clear, {}}; }
};

struct UsageChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<UsageMessage> messages;
    bool receiver_gone = false;
    size_t senders = 0;
};

// The sending end; copies share the channel. The channel counts its senders so
// the receiver learns when the last one is gone.
class UsageSender {
public:
    explicit UsageSender(std::shared_ptr<UsageChannelState> state);
    UsageSender(const UsageSender& other);
    UsageSender& operator=(const UsageSender&) = delete;
    ~UsageSender();
    // False when the receiving end has gone.
    bool send(UsageMessage message) const;

private:
    std::shared_ptr<UsageChannelState> state_;
};

class UsageReceiver {
public:
    enum class Status { Message, Timeout, Disconnected };

    explicit UsageReceiver(std::shared_ptr<UsageChannelState> state);
    UsageReceiver(UsageReceiver&&) = default;
    UsageReceiver& operator=(UsageReceiver&&) = default;
    ~UsageReceiver();

    // Waits at most `wait` for one message. Disconnected once no sender is
    // left and nothing is queued.
    Status receive(std::chrono::milliseconds wait, UsageMessage& out);

private:
    std::shared_ptr<UsageChannelState> state_;
};

struct UsageChannel {
    std::unique_ptr<UsageSender> sender;
    UsageReceiver receiver;
};

UsageChannel make_usage_channel();

}  // namespace tarnwick::client_events
