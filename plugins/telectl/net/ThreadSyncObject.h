// A recursive lock with a timed acquire, and its scoped guard.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace telectl {

class ThreadSyncObject {
public:
    ThreadSyncObject() = default;
    virtual ~ThreadSyncObject() = default;
    ThreadSyncObject(const ThreadSyncObject&) = delete;
    ThreadSyncObject& operator=(const ThreadSyncObject&) = delete;

    /// Takes the lock (again, if this thread owns it). A negative timeout waits without end and returns true;
    /// otherwise the lock is tried at once and then every 10 ms until taken or timeoutMs has passed.
    bool lock(int32_t timeoutMs = -1);

    /// Releases one level when the calling thread owns the lock; otherwise does nothing and returns false.
    bool unlock();

private:
    void acquired();

    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    int32_t depth_ = 0;  // touched only by the owner
};

/// Locks without end on construction and unlocks on destruction.
class ThreadSyncGuard {
public:
    explicit ThreadSyncGuard(ThreadSyncObject& object) : object_(object) { object_.lock(-1); }
    ~ThreadSyncGuard() { object_.unlock(); }
    ThreadSyncGuard(const ThreadSyncGuard&) = delete;
    ThreadSyncGuard& operator=(const ThreadSyncGuard&) = delete;

private:
    ThreadSyncObject& object_;
};

}  // namespace telectl
