// Private-profile (INI) files with the semantics the plug-ins were written against: section and key
// names match without regard to case, blanks around names and values are not part of them, reads fill
// fixed-size buffers (and are cut to fit), and a write changes only its own key, keeping every other
// line of the file as it was. Lines may end in CR LF, LF or CR; a file that starts with the UTF-16LE byte-order mark
// is read as UTF-16 (values come back as UTF-8) and written back in UTF-16LE. New files get the platform's line end.
// A file that exists but cannot be read reads as empty and is never written.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform {

class IniFile {
public:
    static constexpr int kValueBufferSize = 512;
    static constexpr int kSectionBufferSize = 32767;

    enum class Access { Absent, Readable, Unreadable };

    explicit IniFile(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    /// Whether the file is missing, readable, or there but unreadable (then `why` says what failed).
    Access access(std::string* why = nullptr) const;

    /// The key's value, cut to bufferSize - 1 bytes; defaultText when the file, section or key is missing.
    /// A value enclosed in matching single or double quotes loses them.
    std::string readString(const std::string& section, const std::string& key, const std::string& defaultText,
                           int bufferSize = kValueBufferSize) const;

    /// The section's entries in file order, each "key=value" (a line without "=" comes back as it stands),
    /// as they fit a buffer of bufferSize bytes (one terminator per entry, one at the end).
    std::vector<std::string> readSection(const std::string& section, int bufferSize = kSectionBufferSize) const;

    /// Sets the key, creating file, section or key as needed. The file is replaced atomically (a temporary
    /// file in the same directory renamed over it). Writes from all threads of the process are serialized.
    /// A value is cut at its first line break. Returns false when the file cannot be written or the name
    /// cannot be stored in a line (empty key, key with "=" or starting with "[" or ";", line breaks), and when the
    /// file exists but cannot be read.
    bool writeString(const std::string& section, const std::string& key, const std::string& value) const;

    /// Several keys of one section in one atomic replacement of the file, in the given order. Keys that cannot
    /// be stored are left out (the others are written) and make the result false, as does a failed write.
    bool writeStrings(const std::string& section,
                      const std::vector<std::pair<std::string, std::string>>& entries) const;

private:
    std::string path_;
};

}  // namespace platform
