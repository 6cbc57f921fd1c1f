/*
 * Answers questions about the machine, the process environment and the running program with one
 * set of functions per platform, picked at compile time: Windows API calls or POSIX calls.
 * temporaryDirectory is shared by both and builds on environmentVariable.
 */
#include "platform/SystemInfo.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <climits>
#include <cstdlib>

#include "platform/Paths.h"

namespace platform {

#ifdef _WIN32

std::string computerName() {
    char buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof buffer;
    if (!GetComputerNameA(buffer, &size)) return {};
    return std::string(buffer, size);
}

// The process environment itself: the C runtime's copy cannot hold an empty value ("X=" deletes X there).
std::optional<std::string> environmentVariable(const char* name) {
    // GetEnvironmentVariableA returns 0 both for a missing variable and for an empty one, so the
    // last error is cleared before the call and checked after it. A buffer that is too small is
    // grown to the returned size and the call repeated: a 300-character value first returns 301,
    // then 300.
    std::string value(256, '\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);  // n is the size needed, terminator included
    }
}

unsigned long currentThreadId() {
    return GetCurrentThreadId();
}

std::string executablePath() {
    char buffer[32768];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    // A result equal to the buffer size means the path was cut short, so the empty text is
    // returned.
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

bool setEnvironmentVariable(const char* name, const std::optional<std::string>& value) {
    return SetEnvironmentVariableA(name, value ? value->c_str() : nullptr) != 0;
}

#else

std::string computerName() {
    char buffer[256] = {};
    // One byte is held back so that the zeroed buffer still ends in a terminator if the name is
    // truncated.
    if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
    return buffer;
}

std::optional<std::string> environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

unsigned long currentThreadId() {
    return static_cast<unsigned long>(::gettid());
}

std::string executablePath() {
    char buffer[4096];
    // readlink writes no terminator, so the string is built from the returned length, and filling
    // the whole buffer counts as truncation.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    return n > 0 && static_cast<size_t>(n) < sizeof buffer ? std::string(buffer, static_cast<size_t>(n))
                                                           : std::string();
}

bool setEnvironmentVariable(const char* name, const std::optional<std::string>& value) {
    return (value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name)) == 0;
}

#endif

std::string temporaryDirectory() {
    // A variable that is set but empty is skipped. Trailing separators are trimmed down to at
    // least one character, so "/" stays the root.
    for (const char* name : {"TEMP", "TMPDIR"}) {
        auto value = environmentVariable(name);
        if (!value || value->empty()) continue;
        std::string dir = *value;
        while (dir.size() > 1 && isPathSeparator(dir.back())) dir.pop_back();
        return dir;
    }
#ifdef _WIN32
    char buffer[MAX_PATH + 1] = {};
    DWORD n = GetTempPathA(sizeof buffer, buffer);
    // A result above MAX_PATH is the size GetTempPathA needs rather than a copied length, so it
    // yields empty text. Trimming stops at three characters so that a root such as "C:\" keeps its
    // separator.
    std::string dir(buffer, n <= MAX_PATH ? n : 0);
    while (dir.size() > 3 && isPathSeparator(dir.back())) dir.pop_back();
    if (!dir.empty()) return dir;
    return "C:\\Windows\\Temp";
#else
    return "/tmp";
#endif
}

}  // namespace platform
