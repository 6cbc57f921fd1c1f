#include "flasher/HexImage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace flasher {

namespace {

constexpr int kLineLimit = 2000;  // bytes per read, the terminating NUL included

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Hex digit values; -1 for every other byte.
constexpr auto kHexValue = [] {
    std::array<signed char, 256> table{};
    table.fill(-1);
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<signed char>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<signed char>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<signed char>(c - 'a' + 10);
    return table;
}();

inline int hexDigit(char c) {
    return kHexValue[static_cast<unsigned char>(c)];
}

// One field read the way "%x" reads it, from the characters at [column, column + width) that lie before the end
// of the line's text. Fails when the field begins past the end or no number can be read from it.
// The library's "%x" conversion on a field copied into a NUL-terminated buffer of its own.
bool scanHex(const char* field, std::size_t n, unsigned& value) {
    char buffer[8];
    std::memcpy(buffer, field, n);
    buffer[n] = '\0';
    return std::sscanf(buffer, "%x", &value) == 1;
}

inline bool readField(const char* text, std::size_t length, std::size_t column, std::size_t width, unsigned& value) {
    if (column >= length) return false;
    if (width == 2 && column + 2 <= length) {  // data bytes: the bulk of every file
        int high = hexDigit(text[column]), low = hexDigit(text[column + 1]);
        if ((high | low) >= 0) {
            value = static_cast<unsigned>(high * 16 + low);
            return true;
        }
    }
    std::size_t n = length - column < width ? length - column : width;
    const char* field = text + column;
    unsigned v = 0;
    std::size_t i = 0;
    for (; i < n; ++i) {
        int d = hexDigit(field[i]);
        if (d < 0) break;
        v = v * 16 + static_cast<unsigned>(d);
    }
    if (i == n) {  // the common case: nothing but hex digits
        value = v;
        return true;
    }
    // Blanks, signs, "0x" prefixes or trailing junk: let the library's own conversion decide.
    return scanHex(field, n, value);
}

// Hands out the file's lines in pieces, as a text-mode read of at most 1,999 characters gives them: CR LF reads as
// a line feed, a line of more than 1,999 characters is cut there and its rest is the next piece. A piece of exactly
// 1,999 characters whose line ends right there takes its line end along, so that the line end is not judged as an
// empty line of its own.
class PieceReader {
public:
    explicit PieceReader(std::FILE* file) : file_(file) {}

    // The next piece, valid until the next call. False at the end of the file (or on a read error, see failed()).
    bool next(std::string_view& piece) {
        if (peek(0) == EOF) return false;
        // The common case: the line end lies within reach in the buffer, and the line is short enough.
        if (len_ - pos_ < kLineLimit + 1) refill();
        const char* start = buffer_ + pos_;
        std::size_t window = std::min<std::size_t>(len_ - pos_, kLineLimit + 1);
        if (const void* found = std::memchr(start, '\n', window)) {
            std::size_t raw = static_cast<std::size_t>(static_cast<const char*>(found) - start);
            std::size_t text = raw > 0 && start[raw - 1] == '\r' ? raw - 1 : raw;
            if (text <= kLineLimit - 1) {
                pos_ += raw + 1;
                piece = cString(start, text);
                return true;
            }
        }
        // A long line, or the last one without a line end: character by character.
        std::size_t length = 0;
        while (length < kLineLimit - 1) {
            int c = take();
            if (c == EOF || c == '\n') break;
            piece_[length++] = static_cast<char>(c);
        }
        if (length == kLineLimit - 1 && (peek(0) == '\n' || (peek(0) == '\r' && peek(1) == '\n'))) take();
        piece = cString(piece_, length);
        return true;
    }

    bool failed() const { return failed_; }

private:
    // The line's text ends at a NUL byte, as for any C string.
    static std::string_view cString(const char* text, std::size_t length) {
        const void* nul = std::memchr(text, '\0', length);
        return {text, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : length};
    }

    // One character, a CR LF pair read as its line feed.
    int take() {
        int c = peek(0);
        if (c == EOF) return EOF;
        ++pos_;
        if (c == '\r' && peek(0) == '\n') {
            ++pos_;
            return '\n';
        }
        return c;
    }

    int peek(std::size_t ahead) {
        if (pos_ + ahead >= len_) refill();
        if (pos_ + ahead >= len_) return EOF;
        return static_cast<unsigned char>(buffer_[pos_ + ahead]);
    }

    void refill() {
        if (done_) return;
        std::memmove(buffer_, buffer_ + pos_, len_ - pos_);
        len_ -= pos_;
        pos_ = 0;
        std::size_t got = std::fread(buffer_ + len_, 1, sizeof buffer_ - len_, file_);
        len_ += got;
        if (got == 0) {
            done_ = true;
            failed_ = std::ferror(file_) != 0;
        }
    }

    std::FILE* file_;
    char piece_[kLineLimit];
    char buffer_[16384];  // small: every page a fresh process touches costs a fault
    std::size_t pos_ = 0, len_ = 0;
    bool done_ = false, failed_ = false;
};

const char* failureText(int code, HexTexts texts) {
    switch (code) {
        case hexCannotOpen:
            return texts == HexTexts::burnertool ? "Error - cant open file" : nullptr;
        case hexMissingColon:
            return texts == HexTexts::burnertool ? "Bad file format (missing ':')." : "Bad file format (missing ':')";
        case hexBadLength:
            return "Bad file format (bad record length).";
        case hexBadAddress:
            return "Bad file format (bad address).";
        case hexBadType:
            return "Bad file format (bad data type).";
        case hexBadData:
            return "Bad file format (bad data).";
        case hexAddressOverflow:
            return "Bad file format (address overflow).";
        case hexBadChecksum:
            return "Bad file format (checksum).";
        default:
            return nullptr;
    }
}

// Parses one line into the image. Returns 0 to go on, 1 at the end record, or a failure code.
int parseLine(const char* text, std::size_t length, FirmwareImage& image, int& highest) {
    if (length == 0 || text[0] != ':') return hexMissingColon;
    unsigned count = 0, address = 0, type = 0;
    if (!readField(text, length, 1, 2, count)) return hexBadLength;
    if (!readField(text, length, 3, 4, address)) return hexBadAddress;
    if (!readField(text, length, 7, 2, type)) return hexBadType;
    if (type == 1) return 1;
    // The field values are unsigned as "%x" gives them; a sign in a field makes them huge, which the checks on
    // the line's length and the address range below stop long before any index leaves its buffer.
    for (std::uint64_t i = 0; i < count; ++i) {
        unsigned value = 0;
        if (!readField(text, length, 9 + 2 * i, 2, value)) return hexBadData;
        std::uint64_t at = std::uint64_t{address} + i;
        if (at > 0xFFFF) return hexAddressOverflow;
        if (static_cast<int>(at) > highest) highest = static_cast<int>(at);
        image.bytes[at] = static_cast<std::uint8_t>(value);
    }
    unsigned checksum = 0;
    if (!readField(text, length, 9 + 2 * std::uint64_t{count}, 2, checksum)) return hexBadChecksum;
    return 0;
}

}  // namespace

int loadHexImage(const std::string& path, FirmwareImage& image, const Report& report, HexTexts texts) {
    auto fail = [&](int code) {
        const char* text = failureText(code, texts);
        if (text && report) report(kindError, text);
        return code;
    };
    image.lineCount = 0;
    File file(std::fopen(path.c_str(), "r"));
    if (!file) return fail(hexCannotOpen);
    struct stat info {};
    if (::fstat(::fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode)) return fail(hexCannotOpen);

    image.bytes.fill(0);
    int highest = 0;
    auto reader = std::make_unique<PieceReader>(file.get());
    std::string_view line;
    while (reader->next(line)) {
        ++image.lineCount;
        int result = parseLine(line.data(), line.size(), image, highest);
        if (result < 0) return fail(result);
        if (result == 1) break;
    }
    // A read that fails part-way is not the end of the file: the image would be cut short without a word.
    if (reader->failed()) return fail(hexCannotOpen);
    image.highestAddress = highest;
    return hexOk;
}

}  // namespace flasher
