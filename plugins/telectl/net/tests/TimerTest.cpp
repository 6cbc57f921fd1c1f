/*
 * Exercises Timer, ThreadSyncObject and the thread helpers using small callback objects that
 * record or coordinate calls under a mutex. A Timer callback receives the void pointer given to
 * the constructor plus an int32 value, which the tests record to check what each call was passed
 * and on which thread. Every wait is polled or bounded by a timeout, so a broken timer fails a
 * test instead of hanging it. state() reads -1 whenever the timer is not running, which marks the
 * end of a counted run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "plugins/telectl/net/ThreadSyncObject.h"
#include "plugins/telectl/net/ThreadUtils.h"
#include "plugins/telectl/net/Timer.h"

namespace telectl {
namespace {

using namespace std::chrono_literals;

// Callback sink: record is passed as the function and the Calls object as its void pointer, so
// each call appends its value and thread id under the mutex and wakes waiters.
struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int32_t> values;
    std::vector<std::thread::id> threads;

    static void record(void* self, int32_t call) {
        auto* c = static_cast<Calls*>(self);
        std::lock_guard<std::mutex> lock(c->mutex);
        c->values.push_back(call);
        c->threads.push_back(std::this_thread::get_id());
        c->changed.notify_all();
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return values.size();
    }
    std::vector<int32_t> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }
    // False if fewer than n calls arrived in time; the predicate also counts calls made before the
    // wait began.
    bool waitForCount(size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return values.size() >= n; });
    }
};

// Polls state() every millisecond for up to 10 seconds; false means the state was never reached.
bool waitForState(const Timer& timer, int32_t state) {
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (timer.state() != state) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(TimerTest, CountEndsTheTimerAndItCanBeStartedAgain) {
    Calls calls;
    // Period 0.02 s and three calls; a third argument of 0.0 adds no leading call, and false runs
    // the calls off the caller's thread, as the thread-id check shows.
    Timer timer(0.02, 3, 0.0, &Calls::record, &calls, false);
    EXPECT_EQ(timer.state(), -1);
    ASSERT_EQ(timer.start(), 0);
    ASSERT_TRUE(waitForState(timer, -1));
    EXPECT_EQ(calls.snapshot(), (std::vector<int32_t>{1, 1, 1}));
    EXPECT_NE(calls.threads[0], std::this_thread::get_id());

    // A finished timer can be started again and makes another full count, six calls in total.
    ASSERT_EQ(timer.start(), 0);
    ASSERT_TRUE(waitForState(timer, -1));
    EXPECT_EQ(calls.size(), 6u);
    EXPECT_EQ(timer.stop(), 0);  // not running: nothing to do
}

TEST(TimerTest, InitialCallComesFirstWithZero) {
    Calls calls;
    // A nonzero third argument adds one leading call with value 0 before the counted calls with
    // value 1, so a count of 2 gives {0, 1, 1}.
    Timer timer(0.02, 2, 0.02, &Calls::record, &calls, false);
    ASSERT_EQ(timer.start(), 0);
    ASSERT_TRUE(waitForState(timer, -1));
    EXPECT_EQ(calls.snapshot(), (std::vector<int32_t>{0, 1, 1}));
}

TEST(TimerTest, StartWhileRunningFails) {
    Calls calls;
    // A count of 0 keeps calling until stopped.
    Timer timer(0.02, 0, 0.0, &Calls::record, &calls, false);
    ASSERT_EQ(timer.start(), 0);
    EXPECT_EQ(timer.start(), -1);
    ASSERT_TRUE(calls.waitForCount(3));
    EXPECT_EQ(timer.stop(), 0);
    EXPECT_EQ(timer.state(), -1);
    // Once stop has returned no further call may follow, so this count must not grow over the next
    // 100 ms.
    const size_t afterStop = calls.size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls.size(), afterStop) << "called after stop returned";
}

TEST(TimerTest, StopRightAfterStartEndsALongWaitAtOnceWithAtMostOneCall) {
    Calls calls;
    // Stopping must not wait out the period.
    Timer timer(30.0, 0, 0.0, &Calls::record, &calls, false);
    ASSERT_EQ(timer.start(), 0);
    EXPECT_EQ(timer.stop(), 0);
    EXPECT_EQ(timer.state(), -1);
    EXPECT_LE(calls.size(), 1u);
}

TEST(TimerTest, DestroyingARunningTimerStopsIt) {
    Calls calls;
    {
        Timer timer(0.01, 0, 0.0, &Calls::record, &calls, false);
        ASSERT_EQ(timer.start(), 0);
        ASSERT_TRUE(calls.waitForCount(2));
    }
    const size_t afterDestroy = calls.size();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls.size(), afterDestroy);
}

struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    int target = 3;
    bool allMet = false;

    // Each call counts itself in, then blocks until three calls have arrived or 5 s pass; allMet
    // is set only by a call that saw the target reached.
    static void arriveAndWait(void* self, int32_t) {
        auto* l = static_cast<Latch*>(self);
        std::unique_lock<std::mutex> lock(l->mutex);
        ++l->arrived;
        l->changed.notify_all();
        l->changed.wait_for(lock, 5s, [&] { return l->arrived >= l->target; });
        if (l->arrived >= l->target) l->allMet = true;
    }
};

TEST(TimerTest, OwnThreadPerCallRunsCallsSideBySide) {
    // Each call blocks until three calls run at once, which only separate threads make possible.
    static Latch latch;  // outlives the call threads, which nobody joins
    // The true last argument runs each of the three calls on its own thread.
    Timer timer(0.01, 3, 0.0, &Latch::arriveAndWait, &latch, true);
    ASSERT_EQ(timer.start(), 0);
    ASSERT_TRUE(waitForState(timer, -1));
    std::unique_lock<std::mutex> lock(latch.mutex);
    EXPECT_TRUE(latch.changed.wait_for(lock, 5s, [&] { return latch.arrived == 3; }));
    EXPECT_TRUE(latch.allMet);
}

// Globals, because the callback is registered with a null void pointer; the expected -1 differs
// from the initial 99, so an unchanged value shows the callback never ran.
Timer* gSelfStopping = nullptr;
std::atomic<int32_t> gStopFromCallback{99};

void stopFromCallback(void*, int32_t) {
    gStopFromCallback = gSelfStopping->stop();
}

TEST(TimerTest, StopFromItsOwnCallbackDoesNotHang) {
    Timer timer(0.01, 0, 0.0, &stopFromCallback, nullptr, false);
    gSelfStopping = &timer;
    ASSERT_EQ(timer.start(), 0);
    ASSERT_TRUE(waitForState(timer, -1));
    // stop called from the timer's own callback returns -1 instead of waiting for that call, and
    // the timer still stops.
    EXPECT_EQ(gStopFromCallback, -1);
}

TEST(ThreadSyncObjectTest, TimedLockGivesUpWhileAnotherThreadHoldsIt) {
    ThreadSyncObject sync;
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        sync.lock();
        held = true;
        while (!release) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(sync.unlock());
    });
    while (!held) std::this_thread::sleep_for(1ms);
    // A timed lock in milliseconds gives up while another thread holds the object; 0 makes it a
    // single try.
    EXPECT_FALSE(sync.lock(25));
    EXPECT_FALSE(sync.lock(0));
    EXPECT_FALSE(sync.unlock()) << "a thread that does not own the lock released it";
    release = true;
    holder.join();
    EXPECT_TRUE(sync.lock(25));
    EXPECT_TRUE(sync.unlock());
}

TEST(ThreadSyncObjectTest, RecursiveLockNeedsAsManyUnlocks) {
    ThreadSyncObject sync;
    EXPECT_FALSE(sync.unlock());
    {
        ThreadSyncGuard guard(sync);
        // The owning thread may lock again without blocking, and each lock needs its own unlock.
        EXPECT_TRUE(sync.lock(0));
        EXPECT_TRUE(sync.unlock());
        std::atomic<bool> taken{true};
        std::thread other([&] { taken = sync.lock(0); });
        other.join();
        EXPECT_FALSE(taken) << "still held once by the guard";
    }
    // The guard's scope has ended, so the last hold is gone and another thread can take the lock.
    std::atomic<bool> taken{false};
    std::thread other([&] {
        taken = sync.lock(0);
        if (taken) sync.unlock();
    });
    other.join();
    EXPECT_TRUE(taken);
    // Unlocking an object that nobody holds returns false.
    EXPECT_FALSE(sync.unlock());
}

TEST(ThreadUtilsTest, ThreadClockAndSleep) {
    std::atomic<int> ran{0};
    // startThread gives a positive handle for a function and -1 for a null one; the thread is not
    // joined, so the counter is polled below.
    const int32_t handle = startThread([](void* counter) { ++*static_cast<std::atomic<int>*>(counter); }, &ran);
    EXPECT_GT(handle, 0);
    EXPECT_EQ(startThread(nullptr, nullptr), -1);

    // clockSeconds is wall-clock seconds since the epoch, checked here to within 2 s of the system
    // clock.
    const double wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const double first = clockSeconds();
    EXPECT_NEAR(first, wall, 2.0);
    sleepSeconds(0.0209);  // truncated to 20 ms
    const double second = clockSeconds();
    EXPECT_GE(second - first, 0.019);

    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    while (ran == 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace telectl
