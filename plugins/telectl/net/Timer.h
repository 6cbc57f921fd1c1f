// A periodic timer that runs a callback on a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "plugins/telectl/net/ThreadSyncObject.h"

namespace telectl {

/// Called with the user data and 0 for the initial call, 1 for each periodic call.
using TimerCallback = void (*)(void* userData, int32_t call);

class Timer {
public:
    /// period and initialDelay in seconds; count periodic calls (0 = without end); an initial delay of 0 or
    /// less means no initial call. With ownThreadPerCall each call runs on a new thread. Nothing runs yet.
    Timer(double period, uint32_t count, double initialDelay, TimerCallback callback, void* userData,
          bool ownThreadPerCall);
    /// Stops the timer first (see stop()).
    virtual ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    /// Starts the timer thread: 0, or -1 when already running or the thread could not be started.
    int32_t start();

    /// Requests a stop and waits (polling every 10 ms) until the timer thread has ended: 0, or -1 after 20 s
    /// (the thread may then still run and use the callback's data) or when called from the timer's own callback.
    /// Returns 0 at once when the timer is not running. A call that was due when the stop arrived is still made.
    int32_t stop();

    /// -1 stopped, 0 running, 1 stop requested.
    int32_t state() const { return state_.load(); }

private:
    static void threadMain(void* self);
    void run();
    void waitUntil(double endSeconds);
    void call(int32_t which);

    ThreadSyncObject startStopLock_;
    ThreadSyncObject stateLock_;
    const double period_;
    const uint32_t count_;
    const double initialDelay_;
    const TimerCallback callback_;
    void* const userData_;
    const bool ownThreadPerCall_;
    std::atomic<int32_t> state_{-1};
    std::atomic<int32_t> thread_{-1};
    std::atomic<std::thread::id> timerThreadId_{};
    std::mutex waitMutex_;
    std::condition_variable waitCv_;  // wakes a waiting timer thread when a stop is requested
};

}  // namespace telectl
