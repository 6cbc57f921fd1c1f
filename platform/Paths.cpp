/*
 * Path string helpers that never touch the file system; parsing accepts both separators, and
 * joining adds this platform's own.
 */
#include "platform/Paths.h"

namespace platform {

bool isPathSeparator(char c) {
    return c == '/' || c == '\\';
}

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    // No separator is added after either kind: "a/" and "b" give "a/b".
    if (isPathSeparator(directory.back())) return directory + name;
    return directory + kPathSeparator + name;
}

size_t lastSeparator(const std::string& path) {
    return path.find_last_of("/\\");
}

std::string fileNamePart(const std::string& path) {
    size_t pos = lastSeparator(path);
    // In "a/b\c.ini" the backslash is last, giving the name "c.ini" and the directory "a/b".
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string directoryPart(const std::string& path) {
    size_t pos = lastSeparator(path);
    return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

std::string withTrailingSeparator(const std::string& directory) {
    if (directory.empty() || isPathSeparator(directory.back())) return directory;
    return directory + kPathSeparator;
}

}  // namespace platform
