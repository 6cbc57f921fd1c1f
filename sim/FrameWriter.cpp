#include "sim/FrameWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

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

std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

template <class T>
void put(std::ofstream& out, T value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof value);  // little-endian on our targets
}

struct PngFile {
    std::FILE* file = nullptr;
    bool failed = false;
    ~PngFile() {
        if (file) std::fclose(file);
    }
};

void writeChunk(void* context, void* data, int size) {
    auto* out = static_cast<PngFile*>(context);
    if (size > 0 && std::fwrite(data, 1, static_cast<std::size_t>(size), out->file) != static_cast<std::size_t>(size))
        out->failed = true;
}

// An 8-bit grey picture, one row after the other.
bool encodePng(PngFile& out, const std::uint8_t* pixels) {
    return stbi_write_png_to_func(writeChunk, &out, kFrameSide, kFrameSide, 1, pixels, kFrameSide) != 0 && !out.failed;
}

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

}  // namespace

std::vector<std::uint32_t> modelFrame(std::int32_t device, std::uint32_t repetition, std::uint32_t frame,
                                      double acqTime) {
    std::vector<std::uint32_t> counts(kFrameSide * kFrameSide);
    const double exposure = std::clamp(acqTime, 0.001, 10.0);
    const std::uint64_t seed = mix((static_cast<std::uint64_t>(static_cast<std::uint32_t>(device)) << 48) ^
                                   (static_cast<std::uint64_t>(repetition) << 24) ^ frame);
    // The spot wanders a little from frame to frame.
    const double cx = 128.0 + static_cast<double>(frame % 16) - 8.0;
    const double cy = 128.0 + static_cast<double>(repetition % 8) * 2.0 - 8.0;
    for (int y = 0; y < kFrameSide; ++y)
        for (int x = 0; x < kFrameSide; ++x) {
            const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            const double mean = (2.0 + 200.0 * std::exp(-r2 / (2.0 * 30.0 * 30.0))) * (0.5 + exposure);
            const std::uint64_t noise = mix(seed + static_cast<std::uint64_t>(y * kFrameSide + x));
            // Roughly Poisson-like spread around the mean.
            const double spread = (static_cast<double>(noise % 2001) / 1000.0 - 1.0) * std::sqrt(mean);
            counts[static_cast<std::size_t>(y * kFrameSide + x)] =
                static_cast<std::uint32_t>(std::max(0.0, std::round(mean + spread)));
        }
    return counts;
}

bool writeFrameData(const std::filesystem::path& path, const std::vector<std::uint32_t>& counts, std::int32_t mode,
                    std::string* error) {
    if (mode < 0 || mode > 5) return true;
    const bool binary = mode >= 3;
    std::ofstream out(path, binary ? std::ios::binary | std::ios::trunc : std::ios::trunc);
    if (!out) return fail(error, "cannot create " + path.string());
    for (int i = 0; i < kFrameSide * kFrameSide; ++i) {
        const std::uint32_t c = counts[static_cast<std::size_t>(i)];
        const int x = i % kFrameSide, y = i / kFrameSide;
        switch (mode) {
            case 0:
                out << c << (x == kFrameSide - 1 ? '\n' : ' ');
                break;
            case 1:
                if (c) out << i << ' ' << c << '\n';
                break;
            case 2:
                if (c) out << x << ' ' << y << ' ' << c << '\n';
                break;
            case 3:
                put(out, c);
                break;
            case 4:
                if (c) put(out, static_cast<std::uint32_t>(i)), put(out, c);
                break;
            case 5:
                if (c) put(out, static_cast<std::uint16_t>(x)), put(out, static_cast<std::uint16_t>(y)), put(out, c);
                break;
        }
    }
    out.flush();
    if (!out) return fail(error, "cannot write " + path.string());
    return true;
}

bool writeFramePicture(const std::filesystem::path& path, const std::vector<std::uint32_t>& counts,
                       std::string* error) {
    const std::uint32_t peak = std::max<std::uint32_t>(1, *std::max_element(counts.begin(), counts.end()));
    std::vector<std::uint8_t> pixels(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(counts[i]) * 255 / peak);
    PngFile out;
    out.file = std::fopen(path.string().c_str(), "wb");
    if (!out.file) return fail(error, "cannot create " + path.string());
    if (!encodePng(out, pixels.data())) return fail(error, "cannot encode " + path.string());
    if (std::fflush(out.file) != 0) return fail(error, "cannot write " + path.string());
    return true;
}

}  // namespace sim
