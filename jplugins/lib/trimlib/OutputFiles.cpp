/*
 * Writes pixel maps as text files and reads list files back. Each name comes from a printf-style
 * format through formatName. writeMatrixFile and writeListFile build the whole text in memory and
 * append it through the current FileOps, so a failed write or close can be undone. readListFile
 * accepts a file only if it yields kPixels decimal values.
 */
#include "jplugins/lib/trimlib/OutputFiles.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "jplugins/lib/trimlib/EdgeStats.h"
#include "platform/Paths.h"

namespace trimlib {

namespace {

// A 600-character name becomes its first 509 characters plus "..", 511 in all, so every result
// stays below kMaxName.
constexpr std::size_t kMaxName = 512;  // a name this long or longer is cut
constexpr std::size_t kCutName = 509;

std::string formatName(const char* format, std::va_list args) {
    std::va_list copy;
    // The first vsnprintf only measures and uses up its list, so it gets a copy and args stays
    // intact for the real write.
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size < 0) return {};
    // One extra byte for the terminating null that vsnprintf writes; the resize below drops it
    // again.
    std::string name(static_cast<std::size_t>(size) + 1, '\0');
    std::vsnprintf(name.data(), name.size(), format, args);
    name.resize(static_cast<std::size_t>(size));
    if (name.size() >= kMaxName) name = name.substr(0, kCutName) + "..";
    return name;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Decimal digits of v in front of `end`; returns the first digit's position.
char* putUnsigned(char* end, std::uint32_t v) {
    // A do-while emits at least one digit, so 0 becomes "0" rather than nothing.
    do {
        *--end = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return end;
}

void appendUnsigned(std::string& out, std::uint32_t v, char after) {
    // Ten digits for the largest uint32 plus the separator fit, with one byte to spare.
    char buf[12];
    char* end = buf + sizeof buf;
    *--end = after;
    char* begin = putUnsigned(end, v);
    out.append(begin, static_cast<std::size_t>(buf + sizeof buf - begin));
}

FileOps g_standardOps;
std::atomic<FileOps*> g_ops{&g_standardOps};

// Appends content (text mode: the platform's line ends). Empty, or the name when a write or close failed; the file
// then goes back to what it held before (removed when it did not exist), so that it never holds part of a map.
std::string appendToFile(const std::string& name, const std::string& content) {
    // Loaded on every call, so a setFileOps between two writes applies to the next file.
    FileOps& ops = *g_ops.load();
    std::error_code ec;
    // The old size is taken before writing so that a failed append can be truncated back to it.
    const std::uintmax_t before = std::filesystem::file_size(name, ec);
    const bool existed = !ec;
    std::FILE* f = ops.open(name, "a");
    if (f == nullptr) return {};  // the run does not depend on a file it cannot create
    bool ok = ops.write(f, content.data(), content.size());
    // close runs even after a failed write, so the handle is always released; a failed close also
    // counts as failure.
    ok = ops.close(f) && ok;
    if (ok) return {};
    if (existed)
        std::filesystem::resize_file(name, before, ec);
    else
        std::filesystem::remove(name, ec);
    return name;
}

}  // namespace

std::string outputFileName(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string name = formatName(format, args);
    va_end(args);
    return name;
}

void makeDirectories(const std::string& path) {
    const std::string head = path.substr(0, std::min<std::size_t>(path.size(), kMaxName - 1));
    for (std::size_t i = 0; i < head.size(); ++i) {
        // Index 0 is skipped so that a leading separator is not created as a directory. For
        // "a/b/c" this creates "a" and then "a/b"; the last part is created only if the path ends
        // in a separator. Errors, such as a directory that already exists, are ignored.
        if (!platform::isPathSeparator(head[i]) || i == 0) continue;
        std::error_code ignored;
        std::filesystem::create_directory(head.substr(0, i), ignored);
    }
}

void setFileOps(FileOps* ops) {
    // Null restores the standard operations.
    g_ops.store(ops != nullptr ? ops : &g_standardOps);
}

std::string writeMatrixFile(const std::uint32_t* map, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const std::string name = formatName(format, args);
    va_end(args);
    std::string content;
    content.reserve(kMatrixSide * (kMatrixSide + 1) * 5);
    for (int r = 0; r < kMatrixSide; ++r) {
        appendUnsigned(content, static_cast<std::uint32_t>(r), '\t');
        // Every value, the row's last included, is followed by a tab.
        for (int c = 0; c < kMatrixSide; ++c) appendUnsigned(content, map[r * kMatrixSide + c], '\t');
        content.push_back('\n');
    }
    return appendToFile(name, content);
}

std::string writeListFile(const std::uint32_t* map, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const std::string name = formatName(format, args);
    va_end(args);
    std::string content;
    content.reserve(kPixels * 4);
    for (int i = 0; i < kPixels; ++i) appendUnsigned(content, map[i], '\n');
    return appendToFile(name, content);
}

bool readListFile(std::uint32_t* map, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const std::string name = formatName(format, args);
    va_end(args);
    File f(std::fopen(name.c_str(), "r"));
    if (!f) return false;
    std::string text;
    char buf[65536];
    // Reads the whole file in 64 KiB chunks before parsing.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;) text.append(buf, n);

    std::size_t pos = 0;
    int count = 0;
    while (count < kPixels) {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        // Parsing stops at the first character that is neither whitespace nor a digit, such as a
        // minus sign, and the count then falls short.
        if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) break;
        std::uint64_t v = 0;
        bool overflow = false;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            v = v * 10 + static_cast<std::uint64_t>(text[pos] - '0');
            if (v > UINT32_MAX) overflow = true;
            ++pos;
        }
        if (overflow) break;  // not a value of the map
        map[count++] = static_cast<std::uint32_t>(v);
    }
    // Values after the first kPixels are ignored. On a short file the values parsed so far have
    // already been stored in map, yet the result is false.
    return count == kPixels;
}

}  // namespace trimlib
