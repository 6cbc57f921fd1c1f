// The flasher's one message sink. Every text the flasher shows goes through a Report: the JNI library hands it to
// Java, the window program to its status display, list box and message boxes.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace flasher {

// Message kinds.
inline constexpr int kindData = 0;      // a line received from the device (text line or dump line)
inline constexpr int kindProgress = 1;  // progress or success information
inline constexpr int kindError = 2;     // an error

// report(kind, text). Texts are plain ASCII and may hold a carriage return. An empty Report drops messages.
using Report = std::function<void(int kind, const std::string& text)>;

// Every wait the protocol prescribes (the 1,000 ms pauses, the drain's 10 ms polls) goes through a Sleeper, so
// tests can count the waits instead of sitting them out. The default sleeps for real.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// A Sleeper that sleeps the calling thread.
void realSleep(std::chrono::milliseconds duration);

}  // namespace flasher
