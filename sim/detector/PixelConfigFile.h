// The file savePixelConfig writes: a 16-byte header and the 131,072-byte configuration image (see README.md).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace sim::detector {

inline constexpr char kPixelConfigMagic[4] = {'L', 'P', 'C', 'F'};
inline constexpr std::uint16_t kPixelConfigVersion = 1;
inline constexpr int kPixelConfigHeaderSize = 16;

/// Writes the image (131,072 bytes) to path; the parent directory must exist. False on any failure (a partial
/// file is removed).
bool writePixelConfigFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& image);
/// The image of a file written by writePixelConfigFile; std::nullopt when it is not one.
std::optional<std::vector<std::uint8_t>> readPixelConfigFile(const std::filesystem::path& path);

}  // namespace sim::detector
