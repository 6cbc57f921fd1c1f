/*
 * Reads a settings file whole and replaces it in one step on POSIX systems. readWholeFile keeps a
 * missing file apart from one it cannot read; writeAtomically creates a hidden sibling with
 * mkstemp, writes and syncs it, then renames it over the target.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/IniFileStorage.h"
#include "platform/Paths.h"

namespace platform::inifile {

const char* const kNewFileLineEnd = "\n";

FileRead readWholeFile(const std::string& path, std::string& text, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FileRead::Absent;
        why = std::strerror(errno);
        return FileRead::Failed;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read cut short by a signal is retried, not treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok ? FileRead::Read : FileRead::Failed;
}

bool writeAtomically(const std::string& path, const std::string& content, bool existed) {
    std::string directory = directoryPart(path);
    // For "cfg/a.ini" the template is "cfg/.a.ini.XXXXXX"; mkstemp replaces the six X with a
    // unique suffix and creates the file.
    std::string pattern = joinPath(directory.empty() ? "." : directory, "." + fileNamePart(path) + ".XXXXXX");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    mode_t mode = 0644;
    struct stat st {};
    // mkstemp creates the file with mode 0600, so a replacement copies the old file's permission
    // bits and a new file gets 0644.
    if (existed && stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    bool ok = fchmod(fd, mode) == 0;
    size_t written = 0;
    while (ok && written < content.size()) {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            written += static_cast<size_t>(n);
    }
    // The data is synced before the rename makes it visible under the target's name.
    ok = ok && fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = std::rename(name.data(), path.c_str()) == 0;
    if (!ok) ::unlink(name.data());
    return ok;
}

}  // namespace platform::inifile
