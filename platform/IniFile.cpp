#include "platform/IniFile.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/Paths.h"

namespace platform {
namespace {

// One lock for every INI access of the process: a read-modify-write must not lose another thread's key.
std::mutex& fileMutex() {
    static std::mutex m;
    return m;
}

#ifdef _WIN32
constexpr const char* kNewFileLineEnd = "\r\n";  // as the profile API writes them, and older editors expect
#else
constexpr const char* kNewFileLineEnd = "\n";
#endif

// UTF-16LE units to UTF-8; an unpaired surrogate becomes U+FFFD, an odd last byte is dropped.
std::string utf16leToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() / 2);
    auto unit = [&](size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(bytes[i]) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
    };
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// UTF-8 back to UTF-16LE. A byte that does not start a well-formed sequence (8-bit text a caller wrote) is taken
// as the character of that code (Latin-1), so nothing is dropped.
std::string utf8ToUtf16le(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    auto put = [&](char32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>((u >> 8) & 0xFF);
    };
    auto cont = [&](size_t i) { return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        char32_t c = b;
        size_t n = 1;
        if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
            c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            n = 2;
        } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2)) {
            c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            n = 3;
            if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) c = b, n = 1;
        } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            c = ((b & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
                ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
            n = 4;
            if (c < 0x10000 || c > 0x10FFFF) c = b, n = 1;
        }
        if (c >= 0x10000) {
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
        i += n;
    }
    return out;
}

enum class FileRead { Absent, Read, Failed };

// The whole file into `text` (per platform, below).
FileRead readWholeFile(const std::string& path, std::string& text, std::string& why);

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string trim(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The file as lines without their terminators, plus what a write needs to keep its form: the line end it uses and
// its encoding. A UTF-16LE file (with its byte-order mark) is held as UTF-8 text, which converts back without loss.
struct Lines {
    std::vector<std::string> lines;
    std::string lineEnd = kNewFileLineEnd;
    bool utf16 = false;
    IniFile::Access access = IniFile::Access::Absent;
    std::string why;  // the reason a file that exists could not be read
};

// Lines end in CR LF, LF or a lone CR, as profile readers accept all three; a write keeps the first one seen.
void splitLines(const std::string& text, Lines& result) {
    size_t pos = 0;
    bool endDetected = false;
    while (pos < text.size()) {
        const size_t brk = text.find_first_of("\r\n", pos);
        const size_t end = brk == std::string::npos ? text.size() : brk;
        result.lines.push_back(text.substr(pos, end - pos));
        if (brk == std::string::npos) break;
        const size_t width = text.compare(brk, 2, "\r\n") == 0 ? 2 : 1;
        if (!endDetected) {
            result.lineEnd = text.substr(brk, width);
            endDetected = true;
        }
        pos = brk + width;
    }
}

Lines readLines(const std::string& path) {
    Lines result;
    std::string text;
    const FileRead read = readWholeFile(path, text, result.why);
    if (read == FileRead::Absent) return result;
    if (read == FileRead::Failed) {
        result.access = IniFile::Access::Unreadable;
        return result;
    }
    result.access = IniFile::Access::Readable;
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) {
        result.utf16 = true;
        text = utf16leToUtf8(std::string_view(text).substr(2));
    }
    splitLines(text, result);
    return result;
}

enum class LineKind { Blank, Comment, Section, Entry };

struct ParsedLine {
    LineKind kind;
    std::string name;   // section name or key
    std::string value;  // entry value (trimmed)
    bool hasEquals = false;
};

ParsedLine parseLine(const std::string& raw) {
    ParsedLine p;
    std::string line = trim(raw);
    if (line.empty()) {
        p.kind = LineKind::Blank;
    } else if (line[0] == ';') {
        p.kind = LineKind::Comment;
    } else if (line[0] == '[') {
        p.kind = LineKind::Section;
        size_t close = line.find(']');
        p.name = trim(std::string_view(line).substr(1, close == std::string::npos ? std::string::npos : close - 1));
    } else {
        p.kind = LineKind::Entry;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            p.name = line;
        } else {
            p.hasEquals = true;
            p.name = trim(std::string_view(line).substr(0, eq));
            p.value = trim(std::string_view(line).substr(eq + 1));
        }
    }
    return p;
}

// Line index range [begin, end) of the body of the first section with that name.
std::optional<std::pair<size_t, size_t>> findSection(const std::vector<std::string>& lines,
                                                     const std::string& section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        ParsedLine p = parseLine(lines[i]);
        if (p.kind != LineKind::Section || !equalNoCase(p.name, section)) continue;
        size_t end = i + 1;
        while (end < lines.size() && parseLine(lines[end]).kind != LineKind::Section) ++end;
        return std::make_pair(i + 1, end);
    }
    return std::nullopt;
}

std::string cutToBuffer(std::string text, int bufferSize) {
    if (bufferSize <= 0) return {};
    if (text.size() > static_cast<size_t>(bufferSize - 1)) text.resize(static_cast<size_t>(bufferSize - 1));
    return text;
}

#ifdef _WIN32

// Absent only when the file (or a directory on its path) does not exist: a file that is there but cannot be read
// must never be taken for a missing one, or the next write would replace it.
FileRead readWholeFile(const std::string& path, std::string& text, std::string& why) {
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
bool writeAtomically(const std::string& path, const std::string& content, bool) {
    std::string directory = directoryPart(path);
    static std::atomic<unsigned> counter{0};
    const std::string temporary = joinPath(directory.empty() ? "." : directory,
                                           "." + fileNamePart(path) + "." + std::to_string(GetCurrentProcessId()) +
                                               "-" + std::to_string(++counter) + ".tmp");
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    size_t written = 0;
    while (ok && written < content.size()) {
        DWORD n = 0;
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

#else

// Absent only when the file (or a directory on its path) does not exist: a file that is there but cannot be read
// must never be taken for a missing one, or the next write would replace it.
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
    std::string pattern = joinPath(directory.empty() ? "." : directory, "." + fileNamePart(path) + ".XXXXXX");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    mode_t mode = 0644;
    struct stat st {};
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
    ok = ok && fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = std::rename(name.data(), path.c_str()) == 0;
    if (!ok) ::unlink(name.data());
    return ok;
}

#endif

bool storableName(const std::string& name) {
    return name.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

std::string IniFile::readString(const std::string& section, const std::string& key, const std::string& defaultText,
                                int bufferSize) const {
    std::lock_guard lock(fileMutex());
    Lines file = readLines(path_);
    auto range = findSection(file.lines, trim(section));
    if (range) {
        const std::string wanted = trim(key);
        for (size_t i = range->first; i < range->second; ++i) {
            ParsedLine p = parseLine(file.lines[i]);
            if (p.kind != LineKind::Entry || !equalNoCase(p.name, wanted)) continue;
            std::string value = p.value;
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return cutToBuffer(value, bufferSize);
        }
    }
    return cutToBuffer(defaultText, bufferSize);
}

std::vector<std::string> IniFile::readSection(const std::string& section, int bufferSize) const {
    std::lock_guard lock(fileMutex());
    std::vector<std::string> entries;
    Lines file = readLines(path_);
    auto range = findSection(file.lines, trim(section));
    if (!range) return entries;
    // Room for the entries and their terminators, keeping one byte for the final terminator.
    long room = static_cast<long>(bufferSize) - 1;
    for (size_t i = range->first; i < range->second && room > 0; ++i) {
        ParsedLine p = parseLine(file.lines[i]);
        if (p.kind != LineKind::Entry) continue;
        std::string entry = p.hasEquals ? p.name + "=" + p.value : p.name;
        if (static_cast<long>(entry.size()) + 1 > room) {
            entry.resize(static_cast<size_t>(room - 1));
            if (!entry.empty()) entries.push_back(std::move(entry));
            break;
        }
        room -= static_cast<long>(entry.size()) + 1;
        entries.push_back(std::move(entry));
    }
    return entries;
}

IniFile::Access IniFile::access(std::string* why) const {
    std::lock_guard lock(fileMutex());
    Lines file = readLines(path_);
    if (why) *why = file.why;
    return file.access;
}

bool IniFile::writeString(const std::string& section, const std::string& key, const std::string& value) const {
    return writeStrings(section, {{key, value}});
}

bool IniFile::writeStrings(const std::string& section,
                           const std::vector<std::pair<std::string, std::string>>& entries) const {
    const std::string sectionName = trim(section);
    if (sectionName.empty() || !storableName(sectionName) || sectionName.find(']') != std::string::npos) return false;
    auto storableKey = [](const std::string& keyName) {
        return !keyName.empty() && storableName(keyName) && keyName.find('=') == std::string::npos &&
               keyName[0] != '[' && keyName[0] != ';';
    };
    bool allStored = true;
    bool anyStored = false;

    std::lock_guard lock(fileMutex());
    Lines file = readLines(path_);
    if (file.access == Access::Unreadable) return false;  // replacing it would lose what it holds
    auto& lines = file.lines;
    for (const auto& [key, value] : entries) {
        const std::string keyName = trim(key);
        if (!storableKey(keyName)) {
            allStored = false;
            continue;
        }
        anyStored = true;
        const std::string text = value.substr(0, value.find_first_of("\r\n"));
        auto range = findSection(lines, sectionName);
        if (!range) {
            if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
            lines.push_back("[" + sectionName + "]");
            lines.push_back(keyName + "=" + text);
            continue;
        }
        bool replaced = false;
        size_t lastEntry = range->first;  // insert after the header when the section has no entry
        for (size_t i = range->first; i < range->second; ++i) {
            ParsedLine p = parseLine(lines[i]);
            if (p.kind != LineKind::Entry) continue;
            lastEntry = i + 1;
            if (equalNoCase(p.name, keyName)) {
                lines[i] = p.name + "=" + text;
                replaced = true;
                break;
            }
        }
        if (!replaced) lines.insert(lines.begin() + static_cast<long>(lastEntry), keyName + "=" + text);
    }
    if (!anyStored) return entries.empty();
    std::string content;
    for (const auto& line : lines) content += line + file.lineEnd;
    if (file.utf16) content = "\xFF\xFE" + utf8ToUtf16le(content);
    return writeAtomically(path_, content, file.access == Access::Readable) && allStored;
}

}  // namespace platform
