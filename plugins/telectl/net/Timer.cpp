/*
 * Runs a callback on a detached thread, steered by the atomic state_ (-1 stopped, 0 running, 1
 * stop requested). start() moves -1 to 0 and launches threadMain, which calls run(). run() waits
 * in waitUntil(), makes each call, and stores -1 last. stop() moves 0 to 1, wakes the waiting
 * thread and polls until state_ reads -1. startStopLock_ keeps start() and stop() apart, and
 * stateLock_ guards the state changes against run()'s cleanup.
 */
#include "plugins/telectl/net/Timer.h"

#include <chrono>

#include "plugins/telectl/net/ThreadUtils.h"

namespace telectl {

namespace {

struct CallRecord {
    TimerCallback callback;
    void* userData;
    int32_t which;
};

// Used for ownThreadPerCall calls: it runs on its own thread and frees the record it was handed.
void runCallRecord(void* argument) {
    CallRecord* record = static_cast<CallRecord*>(argument);
    record->callback(record->userData, record->which);
    delete record;
}

constexpr double kStopGiveUpSeconds = 20.0;

}  // namespace

Timer::Timer(double period, uint32_t count, double initialDelay, TimerCallback callback, void* userData,
             bool ownThreadPerCall)
    : period_(period),
      count_(count),
      initialDelay_(initialDelay),
      callback_(callback),
      userData_(userData),
      ownThreadPerCall_(ownThreadPerCall) {}

Timer::~Timer() {
    stop();
}

int32_t Timer::start() {
    ThreadSyncGuard guard(startStopLock_);
    {
        ThreadSyncGuard stateGuard(stateLock_);
        int32_t expected = -1;
        // Only a stopped timer can start; a running or stopping one gets -1.
        if (!state_.compare_exchange_strong(expected, 0)) return -1;
    }
    const int32_t handle = startThread(&Timer::threadMain, this);
    if (handle < 0) {
        ThreadSyncGuard stateGuard(stateLock_);
        // The thread could not start, so the state goes back to stopped and a later start() can
        // try again.
        state_.store(-1);
        return -1;
    }
    thread_.store(handle);
    return 0;
}

int32_t Timer::stop() {
    ThreadSyncGuard guard(startStopLock_);
    {
        ThreadSyncGuard stateGuard(stateLock_);
        int32_t expected = 0;
        if (!state_.compare_exchange_strong(expected, 1)) return 0;
    }
    { std::lock_guard<std::mutex> lock(waitMutex_); }
    waitCv_.notify_all();
    // From inside the callback the thread cannot end while we wait for it.
    if (timerThreadId_.load() == std::this_thread::get_id()) return -1;
    const double giveUp = clockSeconds() + kStopGiveUpSeconds;
    while (state_.load() != -1) {
        if (clockSeconds() > giveUp) return -1;
        sleepSeconds(0.01);
    }
    return 0;
}

void Timer::threadMain(void* self) {
    static_cast<Timer*>(self)->run();
}

void Timer::waitUntil(double endSeconds) {
    std::unique_lock<std::mutex> lock(waitMutex_);
    // A stop cuts the wait short. A spurious wake-up only makes the loop work out the time left
    // again.
    while (state_.load() == 0) {
        const double left = endSeconds - clockSeconds();
        if (left <= 0.0) break;
        waitCv_.wait_for(lock, std::chrono::duration<double>(left));
    }
}

void Timer::call(int32_t which) {
    if (callback_ == nullptr) return;
    if (!ownThreadPerCall_) {
        callback_(userData_, which);
        return;
    }
    CallRecord* record = new CallRecord{callback_, userData_, which};
    // When the thread cannot start, the record is freed here and that call is skipped.
    if (startThread(&runCallRecord, record) < 0) delete record;
}

void Timer::run() {
    timerThreadId_.store(std::this_thread::get_id());
    if (initialDelay_ > 0.0) {
        waitUntil(clockSeconds() + initialDelay_);
        call(0);
    }
    uint32_t calls = 0;
    do {
        waitUntil(clockSeconds() + period_);
        call(1);
        ++calls;
    } while ((count_ == 0 || calls < count_) && state_.load() != 1);
    {
        ThreadSyncGuard stateGuard(stateLock_);
        thread_.store(-1);
        timerThreadId_.store(std::thread::id());
    }
    // Last touch of this object: once the state reads -1 the owner may delete the timer.
    state_.store(-1);
}

}  // namespace telectl
