/*
 * Wraps a recursive mutex with an owner id and a nesting depth. Both lock paths call acquired()
 * once the mutex is held, and unlock() checks the id and depth so that a thread that does not hold
 * the lock releases nothing.
 */
#include "plugins/telectl/net/ThreadSyncObject.h"

#include <chrono>

namespace telectl {

void ThreadSyncObject::acquired() {
    owner_.store(std::this_thread::get_id());
    ++depth_;
}

bool ThreadSyncObject::lock(int32_t timeoutMs) {
    if (timeoutMs < 0) {
        mutex_.lock();
        acquired();
        return true;
    }
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        if (mutex_.try_lock()) {
            acquired();
            return true;
        }
        // With timeoutMs 0, one try_lock fails, the elapsed time is already at least 0 ms, and the
        // call returns false at once.
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool ThreadSyncObject::unlock() {
    if (owner_.load() != std::this_thread::get_id() || depth_ <= 0) return false;
    // The owner id is cleared only when the outermost level is released, so a nested unlock leaves
    // it in place.
    if (--depth_ == 0) owner_.store(std::thread::id());
    mutex_.unlock();
    return true;
}

}  // namespace telectl
