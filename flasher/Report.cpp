/*
 * Supplies the default Sleeper, which blocks the calling thread for the full duration.
 */
#include "flasher/Report.h"

#include <thread>

namespace flasher {

void realSleep(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

}  // namespace flasher
