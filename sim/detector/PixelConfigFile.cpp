/*
 * Writes and reads the pixel-configuration file: a 16-byte header followed by the raw image. The
 * header holds a 4-byte magic, then version, column count, row count and bytes per pixel as
 * little-endian 16-bit words, then zero padding. readPixelConfigFile accepts only a file whose
 * size and header fields match what writePixelConfigFile produces, and returns the image without
 * the header.
 */
#include "sim/detector/PixelConfigFile.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/detector/ModelSettings.h"

namespace sim::detector {

namespace {

// Little-endian whatever the host's byte order, so a file reads the same on every platform.
void putU16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t getU16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

}  // namespace

bool writePixelConfigFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& image) {
    if (image.size() != static_cast<std::size_t>(kConfigBytes)) return false;
    // Zero-initialised, so bytes 12 to 15 stay zero as padding.
    std::uint8_t header[kPixelConfigHeaderSize] = {};
    std::memcpy(header, kPixelConfigMagic, 4);
    putU16(header + 4, kPixelConfigVersion);
    putU16(header + 6, kColumns);
    putU16(header + 8, kRows);
    putU16(header + 10, 2);  // bytes per pixel
    {
        // trunc replaces an older file. The stream closes at the end of this block, before remove
        // below runs on a failed write.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(reinterpret_cast<const char*>(header), sizeof header);
            out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
            out.close();
            if (out) return true;
        }
    }
    // Reached on any open, write or flush failure; the error_code overload of remove does not
    // throw, even when no file exists.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return false;
}

std::optional<std::vector<std::uint8_t>> readPixelConfigFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Exact size: 16 + 131,072 = 131,088 bytes, so both truncated and over-long files are refused
    // before the header is read.
    if (bytes.size() != static_cast<std::size_t>(kPixelConfigHeaderSize + kConfigBytes)) return std::nullopt;
    if (std::memcmp(bytes.data(), kPixelConfigMagic, 4) != 0 || getU16(&bytes[4]) != kPixelConfigVersion ||
        getU16(&bytes[6]) != kColumns || getU16(&bytes[8]) != kRows || getU16(&bytes[10]) != 2)
        return std::nullopt;
    return std::vector<std::uint8_t>(bytes.begin() + kPixelConfigHeaderSize, bytes.end());
}

}  // namespace sim::detector
