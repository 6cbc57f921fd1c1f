// corvane-sim's "equalize": trimlib's threshold equalization of one device of the program's own host, run as the
// Java plug-in runs it on a real one, for labs and tests without Java. The program links trimlib's engine; the
// simhost library does not.
#pragma once

#include <string>
#include <vector>

#include "sim/Console.h"

namespace sim {

inline constexpr const char* kEqualizeUsage = "equalize <dev> <output directory> [<param>=<value> ...]";

/// The console command (words as the console splits them, "equalize" first): one whole equalization of the device
/// with trimlib's default parameters, changed by the assignments, its files under the output directory. Answers
/// the run's figures ("mean", "rms", ... lines) and "ok", or "error: <why>". Blocks until the run has ended.
Console::Reply runEqualizeCommand(SimHost& host, const std::vector<std::string>& words);

}  // namespace sim
