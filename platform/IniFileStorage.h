// The per-OS part of IniFile: reading a settings file whole and replacing it in one step (IniFileWin32.cpp,
// IniFilePosix.cpp; the build takes the one of its OS).
#pragma once

#include <string>

namespace platform::inifile {

enum class FileRead { Absent, Read, Failed };

/// The line end of a file written new: CR LF on Windows (as the profile API writes them, and older editors
/// expect), LF elsewhere.
extern const char* const kNewFileLineEnd;

/// The whole file into `text`. Absent only when the file (or a directory on its path) does not exist: a file that
/// is there but cannot be read must never be taken for a missing one, or the next write would replace it. `why`
/// tells why a file that exists could not be read.
FileRead readWholeFile(const std::string& path, std::string& text, std::string& why);

/// Writes `content` to a temporary file beside `path`, brings it to the disk, then moves it over `path` in one
/// step. `existed`: the target exists and its permissions are kept.
bool writeAtomically(const std::string& path, const std::string& content, bool existed);

}  // namespace platform::inifile
