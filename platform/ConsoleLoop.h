// The input loop of a console program: lines from standard input, and the system's request to stop
// (SIGINT/SIGTERM on POSIX systems, Ctrl+C, Ctrl+Break or closing the console on Windows).
#pragma once

#include <functional>
#include <string>

namespace platform {

/// Catches stop requests from now on; a request that arrives before runConsoleLoop ends it at once. Call it early
/// (runConsoleLoop does so too). False when the handlers cannot be installed.
bool catchStopRequests();

/// Hands each line of standard input (without its line end; when readInput) to onLine until onLine returns
/// false or a stop is requested. The end of input does not end the loop: a last unterminated line is handed
/// over, then only a stop request ends it. Returns 0, or -1 when the loop could not be set up.
int runConsoleLoop(bool readInput, const std::function<bool(const std::string& line)>& onLine);

}  // namespace platform
