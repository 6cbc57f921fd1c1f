/*
 * Runs one worker thread that takes queued events in order and hands each one to the deliver
 * callback with the mutex released. The mutex guards the queue and the busy_ and stopping_ flags.
 * wake_ rouses the worker, and idle_ rouses callers blocked in waitIdle or waitIdleFor. The
 * destructor calls stop, so the thread has ended before the members it uses are destroyed.
 */
#include "sim/EventDispatcher.h"

namespace sim {

EventDispatcher::EventDispatcher(Deliver deliver) : deliver_(std::move(deliver)) {
    // The lock keeps the thread from delivering before its id is recorded.
    std::lock_guard lock(mutex_);
    thread_ = std::thread([this] { run(); });
    threadId_ = thread_.get_id();
}

EventDispatcher::~EventDispatcher() {
    stop();
}

bool EventDispatcher::post(HostEvent event) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(event));
    }
    wake_.notify_one();
    return true;
}

void EventDispatcher::waitIdle() {
    if (onEventThread()) return;
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return (queue_.empty() && !busy_) || stopping_; });
    // After a stop, still wait for the delivery in progress.
    idle_.wait(lock, [this] { return !busy_; });
}

bool EventDispatcher::waitIdleFor(std::chrono::milliseconds limit) {
    if (onEventThread()) return false;
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return (queue_.empty() && !busy_) || stopping_; });
}

void EventDispatcher::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    idle_.notify_all();
    // Joining from the event thread would wait for itself, so a stop raised by a handler only sets
    // stopping_ and lets the loop end by itself.
    if (thread_.joinable() && !onEventThread()) thread_.join();
}

void EventDispatcher::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) break;
        HostEvent event = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        // The handler runs unlocked so it can post or call waitIdleFor without deadlocking, while
        // busy_ keeps waitIdle from returning during the delivery.
        lock.unlock();
        deliver_(event);
        lock.lock();
        busy_ = false;
        // Idle is signalled only once nothing more is queued, not after every event.
        if (queue_.empty()) idle_.notify_all();
    }
    // Reached only on stop; this releases callers still waiting in waitIdle for busy_ to clear.
    busy_ = false;
    idle_.notify_all();
}

}  // namespace sim
