/*
 * Encodes a frame of counts either in one of six data layouts or as a grey-scale PNG, and writes
 * the bytes to a file. Both writers build the whole output in memory first and then hand it to
 * writeFile, which reports errors through the optional string. writeFile can also write only half
 * the bytes to act out a full disk. pictureScale picks the white level of the PNG, so that a few
 * very bright pixels do not darken the rest of the picture.
 */
#include "sim/FrameWriter.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

// stb's PNG writer (Debian's libstb-dev, header-only), compiled here with our file output only.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace sim {

namespace {

template <class T>
void put(std::string& out, T value) {
    const auto* bytes = reinterpret_cast<const char*>(&value);  // little-endian on our targets
    out.append(bytes, sizeof value);
}

void appendNumber(std::string& out, std::uint32_t value) {
    char text[16];
    // A 32-bit unsigned value has at most 10 digits, so 16 characters always suffice and ec needs
    // no check.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, end);
}

// This is stb's output callback: each chunk stb hands over is appended to the string passed as
// context.
void appendChunk(void* context, void* data, int size) {
    if (size > 0)
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// Writes bytes to path, or only their first half when cutShort (what a full disk leaves), which fails.
bool writeFile(const std::filesystem::path& path, const std::string& bytes, bool cutShort, std::string* error) {
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (!file) return fail(error, "cannot create " + path.string());
    const std::size_t size = cutShort ? bytes.size() / 2 : bytes.size();
    const bool written = std::fwrite(bytes.data(), 1, size, file) == size;
    const bool closed = std::fclose(file) == 0;
    // The file is closed before this error is reported, so the half that was written stays on
    // disk.
    if (cutShort)
        return fail(error, "cannot write " + path.string() + ": cut short at " + std::to_string(size) + " of " +
                               std::to_string(bytes.size()) + " bytes (no space left)");
    if (!written || !closed) return fail(error, "cannot write " + path.string());
    return true;
}

}  // namespace

bool writeFrameData(const std::filesystem::path& path, const std::vector<std::uint32_t>& counts, std::int32_t mode,
                    std::string* error, bool cutShort) {
    // Modes for which writesFrameData is false write no file and still count as success.
    if (!writesFrameData(mode)) return true;
    std::string out;
    out.reserve(mode == 3 ? counts.size() * 4 : counts.size() * 2);
    // Pixels run row by row with i = y * kFrameSide + x, so counts must hold at least kFrameSide
    // squared values.
    for (int i = 0; i < kFrameSide * kFrameSide; ++i) {
        const std::uint32_t c = counts[static_cast<std::size_t>(i)];
        const int x = i % kFrameSide, y = i / kFrameSide;
        switch (mode) {
            // Mode 0 writes the full matrix as text, with one row per line and values separated by
            // spaces.
            case 0:
                appendNumber(out, c);
                out += x == kFrameSide - 1 ? '\n' : ' ';
                break;
            // Mode 1 writes only nonzero pixels, as "index count" lines.
            case 1:
                if (c) appendNumber(out, static_cast<std::uint32_t>(i)), out += ' ', appendNumber(out, c), out += '\n';
                break;
            // Mode 2 writes only nonzero pixels, as "x y count" lines.
            case 2:
                if (c) {
                    appendNumber(out, static_cast<std::uint32_t>(x)), out += ' ';
                    appendNumber(out, static_cast<std::uint32_t>(y)), out += ' ';
                    appendNumber(out, c), out += '\n';
                }
                break;
            // Mode 3 writes every count as 4 raw bytes, with no positions.
            case 3:
                put(out, c);
                break;
            // Mode 4 writes each nonzero pixel as a 4-byte index and a 4-byte count, 8 bytes per
            // pixel.
            case 4:
                if (c) put(out, static_cast<std::uint32_t>(i)), put(out, c);
                break;
            // Mode 5 writes x and y as 2 bytes each plus a 4-byte count, 8 bytes per nonzero
            // pixel.
            case 5:
                if (c) put(out, static_cast<std::uint16_t>(x)), put(out, static_cast<std::uint16_t>(y)), put(out, c);
                break;
        }
    }
    return writeFile(path, out, cutShort, error);
}

std::uint32_t pictureScale(const std::vector<std::uint32_t>& counts) {
    if (counts.empty()) return 1;
    std::vector<std::uint32_t> sorted(counts);
    // This is the 99th percentile position; for example, with 1000 counts nth_element places the
    // 991st smallest value at position 990.
    const auto at = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() * 99 / 100);
    std::nth_element(sorted.begin(), at, sorted.end());
    // White is the largest count not above twice the percentile, and at least 1. For example, a
    // percentile of 50 ignores a hot pixel of 5000 and picks the largest count up to 100. A
    // percentile of 0 gives a limit of 0, which lets every count in.
    const std::uint64_t limit = std::uint64_t{*at} * 2;
    std::uint32_t white = 1;
    for (std::uint32_t c : counts)
        if ((limit == 0 || c <= limit) && c > white) white = c;
    return white;
}

bool writeFramePicture(const std::filesystem::path& path, const std::vector<std::uint32_t>& counts, std::string* error,
                       bool cutShort) {
    if (counts.size() != static_cast<std::size_t>(kFrameSide * kFrameSide))
        return fail(error, "not a frame: " + std::to_string(counts.size()) + " counts");
    const std::uint64_t white = pictureScale(counts);
    std::vector<std::uint8_t> pixels(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(std::min<std::uint64_t>(counts[i], white) * 255 / white);
    std::string png;
    // The PNG has one 8-bit channel, and each row is kFrameSide bytes long.
    if (stbi_write_png_to_func(appendChunk, &png, kFrameSide, kFrameSide, 1, pixels.data(), kFrameSide) == 0)
        return fail(error, "cannot encode " + path.string());
    return writeFile(path, png, cutShort, error);
}

}  // namespace sim
