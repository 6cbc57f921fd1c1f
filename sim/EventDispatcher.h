// The host's event thread: events are queued by anyone and delivered one after the other on a single thread
// of its own, never on the stack of the caller that raised them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

struct HostEvent {
    std::string module;
    std::string event;
    std::int32_t argument = 0;
};

class EventDispatcher {
public:
    using Deliver = std::function<void(const HostEvent&)>;

    explicit EventDispatcher(Deliver deliver);
    ~EventDispatcher();

    EventDispatcher(const EventDispatcher&) = delete;
    EventDispatcher& operator=(const EventDispatcher&) = delete;

    /// Queues an event; false once the dispatcher has been stopped.
    bool post(HostEvent event);

    /// Returns when the queue is empty and no event is being delivered. On the event thread itself it
    /// returns at once (waiting there would wait for itself).
    void waitIdle();

    /// waitIdle for at most `limit` (for a caller that a handler might be waiting for): false when it gave up, and
    /// on the event thread.
    bool waitIdleFor(std::chrono::milliseconds limit);

    /// Refuses further events, drops what is still queued, waits for a delivery in progress and ends the thread.
    void stop();

    bool onEventThread() const { return std::this_thread::get_id() == threadId_; }

private:
    void run();

    Deliver deliver_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<HostEvent> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace sim
