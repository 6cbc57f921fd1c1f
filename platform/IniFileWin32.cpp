/*
 * Reads a settings file whole and replaces it in one step on Windows. Open failures other than a
 * missing file or path, and read failures, report the Windows error number; a write goes to a new
 * temporary file beside the target, is flushed, then moved over it.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/IniFileStorage.h"
#include "platform/Paths.h"

namespace platform::inifile {

const char* const kNewFileLineEnd = "\r\n";

FileRead readWholeFile(const std::string& path, std::string& text, std::string& why) {
    // The share flags allow reading while another process has the file open for writing or
    // deletion.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return FileRead::Absent;
        why = "Windows error " + std::to_string(error);
        return FileRead::Failed;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
            why = "Windows error " + std::to_string(GetLastError());
            ok = false;
            break;
        }
        if (n == 0) break;
        text.append(buffer, n);
    }
    CloseHandle(file);
    return ok ? FileRead::Read : FileRead::Failed;
}

// The new content goes to a temporary file beside the target, reaches the disk, then replaces the target in one
// move (rename cannot replace an existing file on Windows).
bool writeAtomically(const std::string& path, const std::string& content, bool /*existed*/) {
    std::string directory = directoryPart(path);
    static std::atomic<unsigned> counter{0};
    // The process id and a process-wide counter keep the names of concurrent writers apart:
    // process 42's first write to "C:\cfg\a.ini" uses "C:\cfg\.a.ini.42-1.tmp".
    const std::string temporary = joinPath(directory.empty() ? "." : directory,
                                           "." + fileNamePart(path) + "." + std::to_string(GetCurrentProcessId()) +
                                               "-" + std::to_string(++counter) + ".tmp");
    // CREATE_NEW fails instead of reusing a file left under the same name.
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    size_t written = 0;
    while (ok && written < content.size()) {
        DWORD n = 0;
        // WriteFile takes a DWORD count, so each call gets at most 1 MiB; a call that writes
        // nothing ends the loop as a failure.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - written, 1u << 20));
        ok = WriteFile(file, content.data() + written, chunk, &n, nullptr) && n > 0;
        written += n;
    }
    ok = ok && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;
    if (ok) ok = MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) DeleteFileA(temporary.c_str());
    return ok;
}

}  // namespace platform::inifile
