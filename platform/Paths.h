// Path helpers. Paths are composed with this platform's separator; names coming from the host or from
// clients may use either '/' or '\', so parsing accepts both.
#pragma once

#include <string>

namespace platform {

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

/// True for '/' and '\'.
bool isPathSeparator(char c);

/// directory + separator + name; no separator is doubled and an empty directory gives the name alone.
std::string joinPath(const std::string& directory, const std::string& name);

/// Position of the last '/' or '\', or std::string::npos.
size_t lastSeparator(const std::string& path);

/// Text after the last separator (the whole path when it has none).
std::string fileNamePart(const std::string& path);

/// Text before the last separator (empty when the path has none).
std::string directoryPart(const std::string& path);

/// The text ending in exactly one separator (an empty text stays empty).
std::string withTrailingSeparator(const std::string& directory);

}  // namespace platform
