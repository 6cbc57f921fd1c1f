/*
 * Encodes bytes as standard padded base64, adding a line feed after every 60 input bytes (80
 * characters). base64Length gives the exact output size, so encodeBase64 allocates once and
 * encodeBase64To fills the buffer in one pass: full lines first, then the remaining whole groups,
 * then a padded tail.
 */
#include "Base64.h"

#include <array>
#include <cstring>

namespace telectl {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::size_t kGroupsPerLine = 20;
constexpr std::size_t kBytesPerLine = kGroupsPerLine * 3;
constexpr std::size_t kCharsPerLine = kGroupsPerLine * 4;

// The two characters of every 12-bit value, so one group of three bytes costs two look-ups.
struct PairTable {
    // Entry v holds the characters for v's high six bits and low six bits; the table is filled at
    // compile time.
    std::array<char, 4096 * 2> chars{};
    constexpr PairTable() {
        for (std::size_t v = 0; v < 4096; ++v) {
            chars[2 * v] = kAlphabet[v >> 6];
            chars[2 * v + 1] = kAlphabet[v & 63];
        }
    }
};

constexpr PairTable kPairs;

inline void encodeGroup(const std::uint8_t* in, char* out) {
    // Example: bytes 0x4D 0x61 0x6E form 0x4D616E; the high 12 bits 0x4D6 look up "TW" and the low
    // 12 bits 0x16E look up "Fu".
    const std::uint32_t bits = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, &kPairs.chars[2 * (bits >> 12)], 2);
    std::memcpy(out + 2, &kPairs.chars[2 * (bits & 0xFFF)], 2);
}

}  // namespace

std::size_t base64Length(std::size_t size) {
    // For example, 61 bytes give (63/3)*4 = 84 characters plus 61/60 = 1 line feed, 85 in all. A
    // full 60-byte line also counts its line feed.
    return (size + 2) / 3 * 4 + size / kBytesPerLine;
}

std::size_t encodeBase64To(const std::uint8_t* data, std::size_t size, char* out) {
    // Empty or null input writes nothing and returns 0.
    if (size == 0 || data == nullptr) return 0;
    char* const start = out;
    const std::uint8_t* in = data;

    for (std::size_t lines = size / kBytesPerLine; lines > 0; --lines) {
        for (std::size_t g = 0; g < kGroupsPerLine; ++g) encodeGroup(in + 3 * g, out + 4 * g);
        in += kBytesPerLine;
        out += kCharsPerLine;
        *out++ = '\n';
    }

    std::size_t rest = size % kBytesPerLine;
    for (; rest >= 3; rest -= 3, in += 3, out += 4) encodeGroup(in, out);

    if (rest > 0) {
        // A one-byte tail gives two characters and "=="; a two-byte tail gives three characters
        // and "=".
        const std::uint32_t bits = (std::uint32_t{in[0]} << 16) | (rest == 2 ? std::uint32_t{in[1]} << 8 : 0u);
        out[0] = kAlphabet[bits >> 18];
        out[1] = kAlphabet[(bits >> 12) & 63];
        out[2] = rest == 2 ? kAlphabet[(bits >> 6) & 63] : '=';
        out[3] = '=';
        out += 4;
    }
    return static_cast<std::size_t>(out - start);
}

std::string encodeBase64(const std::uint8_t* data, std::size_t size) {
    std::string text;
    if (size == 0 || data == nullptr) return text;
    // Sizing first lets the encoder write straight into the string's storage without reallocation.
    text.resize(base64Length(size));
    encodeBase64To(data, size, text.data());
    return text;
}

}  // namespace telectl
