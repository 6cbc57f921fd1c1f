// Thread starter, clock and sleep used by the plug-in's background work.
#pragma once

#include <cstdint>

namespace telectl {

using ThreadFunction = void (*)(void* argument);

/// Starts a detached thread running function(argument). Returns a positive handle number, or -1 when the
/// thread could not be started. The handle is only an identifier; nobody waits on it.
int32_t startThread(ThreadFunction function, void* argument);

/// Seconds since 1970 from a monotonic clock: wall-clock time at the first call plus the monotonic time
/// elapsed since. Never goes backwards.
double clockSeconds();

/// Sleeps for the given seconds, truncated to whole milliseconds; zero or negative returns at once.
void sleepSeconds(double seconds);

}  // namespace telectl
