// Facts about the machine and the process environment.
#pragma once

#include <optional>
#include <string>

namespace platform {

/// The computer's network name; empty when the system cannot tell.
std::string computerName();

/// The variable's value, or nothing when it is not set.
std::optional<std::string> environmentVariable(const char* name);

/// The system's number for the calling thread, the same in every module of the process (std::thread::id is not
/// comparable across DLLs that each carry their own thread library).
unsigned long currentThreadId();

/// Full path of the running program; empty when the system cannot tell.
std::string executablePath();

/// Sets the variable in this process's environment (nothing: removes it). An empty value stays set and empty.
bool setEnvironmentVariable(const char* name, const std::optional<std::string>& value);

/// Directory for temporary files: TEMP, else TMPDIR, else the system's ("/tmp") (never an empty text, which would put
/// temporary files at the file-system root). Returned without a trailing separator.
std::string temporaryDirectory();

}  // namespace platform
