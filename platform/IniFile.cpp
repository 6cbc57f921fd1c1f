/*
 * Reads and writes INI-style profile files under one process-wide lock. Each call reads the whole
 * file into Lines through readLines, locates the first section of the wanted name with findSection
 * and classifies lines with parseLine, comparing names case-insensitively after trimming blanks.
 * Reads fall back to a default text and cut results to the caller's buffer size. Writes edit the
 * line list in place, replacing the first matching key, inserting after the section's last entry
 * or appending a new section, then rebuild the text with the file's own line end and encoding and
 * pass it to writeAtomically. A UTF-16LE file with a byte-order mark becomes UTF-8 on reading and
 * UTF-16LE again on writing.
 */
#include "platform/IniFile.h"

#include <mutex>
#include <optional>
#include <string_view>

#include "platform/IniFileStorage.h"
#include "platform/Utf16.h"

namespace platform {
namespace {

using inifile::FileRead;
using inifile::readWholeFile;
using inifile::writeAtomically;

// One lock for every INI access of the process: a read-modify-write must not lose another thread's key.
std::mutex& fileMutex() {
    // A function-local static is constructed on first use, so it exists before any caller that
    // runs during static initialization.
    static std::mutex m;
    return m;
}

// UTF-16LE bytes (an odd last byte is dropped) to UTF-8, and back, by the one codec (platform/Utf16.h).
std::string utf16leToUtf8(std::string_view bytes) {
    // The unit count is size / 2, which drops an odd last byte; each unit is little-endian, so the
    // bytes 0x41 0x00 give u'A'.
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return utf16ToUtf8(units);
}

std::string utf8ToUtf16le(std::string_view text) {
    std::string out;
    for (const char16_t unit : utf8ToUtf16(text)) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>((unit >> 8) & 0xFF);
    }
    return out;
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
        // Only ASCII letters are folded; the bytes of multi-byte UTF-8 characters must match
        // exactly.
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
    // A new file, or one with no line break, keeps this default line end when written.
    std::string lineEnd = inifile::kNewFileLineEnd;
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
        // CR LF counts as one break of width 2, and a lone CR or LF as width 1. A final terminator
        // adds no empty last line, because the loop stops once pos reaches the end: "a\r\nb\n"
        // gives "a" and "b" with lineEnd "\r\n".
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
    // An absent file yields no lines and access Absent, and a later write creates it.
    if (read == FileRead::Absent) return result;
    if (read == FileRead::Failed) {
        result.access = IniFile::Access::Unreadable;
        return result;
    }
    result.access = IniFile::Access::Readable;
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF &&
        static_cast<unsigned char>(text[1]) == 0xFE) {
        result.utf16 = true;
        // The byte-order mark is stripped here, and writeStrings puts it back before writing.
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
        // Without a closing bracket the name runs to the end of the line, and text after the
        // bracket is ignored; "[ Main ] x" names "Main".
        p.name = trim(std::string_view(line).substr(1, close == std::string::npos ? std::string::npos : close - 1));
    } else {
        p.kind = LineKind::Entry;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            // A line without '=' is still an entry: its whole text is the key, and hasEquals stays
            // false.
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
        // The body runs to the next section header or the end of the file.
        size_t end = i + 1;
        while (end < lines.size() && parseLine(lines[end]).kind != LineKind::Section) ++end;
        return std::make_pair(i + 1, end);
    }
    return std::nullopt;
}

std::string cutToBuffer(std::string text, int bufferSize) {
    // Mirrors a C buffer that keeps room for its terminator: bufferSize 4 turns "hello" into
    // "hel", and a size of 0 or less gives an empty text.
    if (bufferSize <= 0) return {};
    if (text.size() > static_cast<size_t>(bufferSize - 1)) text.resize(static_cast<size_t>(bufferSize - 1));
    return text;
}

bool storableName(const std::string& name) {
    // A CR or LF inside a name would split it across lines when written back.
    return name.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

std::string IniFile::readString(const std::string& section, const std::string& key, const std::string& defaultText,
                                int bufferSize) const {
    std::lock_guard lock(fileMutex());
    Lines file = readLines(path_);
    // Only the first section of that name is searched, and in it the first matching key wins.
    auto range = findSection(file.lines, trim(section));
    if (range) {
        const std::string wanted = trim(key);
        for (size_t i = range->first; i < range->second; ++i) {
            ParsedLine p = parseLine(file.lines[i]);
            if (p.kind != LineKind::Entry || !equalNoCase(p.name, wanted)) continue;
            std::string value = p.value;
            // One pair of matching quotes is removed before the cut: 'x' and "x" both give x,
            // while "x' stays as it is.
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
        // The entry is rebuilt from the trimmed parts, so blanks around '=' are not reported.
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
    // An empty name cannot be a header, and a ']' would close the header early and change the name
    // when read back.
    if (sectionName.empty() || !storableName(sectionName) || sectionName.find(']') != std::string::npos) return false;
    // A key with '=' would split on reading, and a leading '[' or ';' would make the line parse as
    // a section or a comment.
    auto storableKey = [](const std::string& keyName) {
        return !keyName.empty() && storableName(keyName) && keyName.find('=') == std::string::npos &&
               keyName[0] != '[' && keyName[0] != ';';
    };
    bool allStored = true;
    bool anyStored = false;

    std::lock_guard lock(fileMutex());
    Lines file = readLines(path_);
    // An unreadable file is left as it is rather than overwritten with only the new keys.
    if (file.access == Access::Unreadable) return false;  // replacing it would lose what it holds
    auto& lines = file.lines;
    for (const auto& [key, value] : entries) {
        const std::string keyName = trim(key);
        if (!storableKey(keyName)) {
            allStored = false;
            continue;
        }
        anyStored = true;
        // The value is cut at its first line break: "a\nb" is stored as "a".
        const std::string text = value.substr(0, value.find_first_of("\r\n"));
        // The section is searched again for each entry, because an earlier entry of this call may
        // have added the section or shifted its lines.
        auto range = findSection(lines, sectionName);
        if (!range) {
            // A blank line separates the new section from a non-blank last line; an empty file
            // gets none.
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
                // The whole line is rewritten from the trimmed key as the file spelled it and the
                // new value, so its original spacing around '=' is lost.
                lines[i] = p.name + "=" + text;
                replaced = true;
                break;
            }
        }
        // Inserting after the last entry keeps the new key ahead of blank lines and comments that
        // close the section.
        if (!replaced) lines.insert(lines.begin() + static_cast<long>(lastEntry), keyName + "=" + text);
    }
    // When no key could be stored the file is not touched, and the call succeeds only for an empty
    // list.
    if (!anyStored) return entries.empty();
    std::string content;
    // Every line, the last included, ends with the file's line end.
    for (const auto& line : lines) content += line + file.lineEnd;
    if (file.utf16) content = "\xFF\xFE" + utf8ToUtf16le(content);
    // The result is false when any key was refused, even though the others were written.
    return writeAtomically(path_, content, file.access == Access::Readable) && allStored;
}

}  // namespace platform
