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
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/Paths.h"

namespace platform {
namespace {

// One lock for every INI access of the process: a read-modify-write must not lose another thread's key.
std::mutex& fileMutex() {
    static std::mutex m;
    return m;
}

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

// The file as lines without their terminators, plus the line end it uses.
struct Lines {
    std::vector<std::string> lines;
    std::string lineEnd = "\n";
    bool existed = false;
};

Lines readLines(const std::string& path) {
    Lines result;
    std::ifstream in(path, std::ios::binary);
    if (!in) return result;
    result.existed = true;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    size_t pos = 0;
    bool endDetected = false;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        size_t end = lf == std::string::npos ? text.size() : lf;
        std::string line = text.substr(pos, end - pos);
        bool crlf = !line.empty() && line.back() == '\r';
        if (crlf) line.pop_back();
        if (!endDetected && lf != std::string::npos) {
            result.lineEnd = crlf ? "\r\n" : "\n";
            endDetected = true;
        }
        result.lines.push_back(std::move(line));
        if (lf == std::string::npos) break;
        pos = lf + 1;
    }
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
    return writeAtomically(path_, content, file.existed) && allStored;
}

}  // namespace platform
