#pragma once

// The text files of an equalization: edge and adjustment maps as a matrix (one line per row) or a list (one
// value per line), always appended, and the reading of saved list files.

#include <cstdint>
#include <cstdio>
#include <string>

namespace trimlib {

/// The name a printf-style format gives; names of 512 characters or more keep their first 509 and "..".
std::string outputFileName(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Creates every directory whose path is a leading part of `path` ending just before a separator ('/' or '\'),
/// looking at the first 511 characters only. Failures (directories that exist above all) are ignored.
void makeDirectories(const std::string& path);

/// The file operations the text files go through; tests put in their own to make a write or a close fail.
class FileOps {
public:
    virtual ~FileOps() = default;
    virtual std::FILE* open(const std::string& name, const char* mode) { return std::fopen(name.c_str(), mode); }
    /// True when all n bytes went out.
    virtual bool write(std::FILE* f, const char* data, std::size_t n) { return std::fwrite(data, 1, n, f) == n; }
    /// True when the buffered bytes reached the file and it was closed.
    virtual bool close(std::FILE* f) { return std::fclose(f) == 0; }
};

/// Puts in the operations every later write uses (null: the standard ones). Not for use while a run writes.
void setFileOps(FileOps* ops);

/// Appends the 256 rows of the map: "r\t" and 256 values each followed by a TAB, then a line end. A file that
/// cannot be opened is skipped. Returns the file's name when a write or close failed (the file is then put back as
/// it was before, so that no later run appends to a map cut short), else an empty string.
[[nodiscard]] std::string writeMatrixFile(const std::uint32_t* map, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

/// Appends the 65,536 values of the map, one per line; skipped and failed as writeMatrixFile.
[[nodiscard]] std::string writeListFile(const std::uint32_t* map, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

/// Reads unsigned decimal numbers separated by any white space into map[0], map[1], ... until 65,536 were read
/// or the next cannot be. True only when all were read; entries not read keep their values.
bool readListFile(std::uint32_t* map, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace trimlib
