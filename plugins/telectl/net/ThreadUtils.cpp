/*
 * Starts detached threads, gives a monotonic time in seconds lined up with the wall clock, and
 * sleeps in whole milliseconds; the three are independent of each other.
 */
#include "plugins/telectl/net/ThreadUtils.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace telectl {

int32_t startThread(ThreadFunction function, void* argument) {
    // Handles come from one counter shared by all callers, and it is read only after the thread
    // has started, so a failed start uses up no number.
    static std::atomic<int32_t> nextHandle{1};
    if (function == nullptr) return -1;
    try {
        std::thread(function, argument).detach();
    } catch (const std::system_error&) {
        return -1;
    }
    int32_t handle = nextHandle.fetch_add(1);
    if (handle <= 0) {  // wrapped after two billion threads; keep handles positive
        nextHandle.store(2);
        handle = 1;
    }
    return handle;
}

double clockSeconds() {
    using namespace std::chrono;
    // Worked out once, on the first call, as the gap between the wall clock and the monotonic
    // clock at that moment.
    static const double offset = [] {
        const double wall = duration<double>(system_clock::now().time_since_epoch()).count();
        const double mono = duration<double>(steady_clock::now().time_since_epoch()).count();
        return wall - mono;
    }();
    return duration<double>(steady_clock::now().time_since_epoch()).count() + offset;
}

void sleepSeconds(double seconds) {
    // Written as a negated test so that NaN also returns at once.
    if (!(seconds > 0.0)) return;
    const double ms = seconds * 1000.0;
    // 0.0015 s sleeps 1 ms; anything under 1 ms does not sleep at all.
    if (ms >= 1.0) std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(ms)));
}

}  // namespace telectl
