// Frames of the simulated detectors: a deterministic count model, the data file in the raw output modes, and the
// PNG picture written next to it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sim {

constexpr int kFrameSide = 256;

/// 256 x 256 counts (index row x 256 + column) for one frame: a beam spot over a flat background with
/// pseudo-random noise, the same for the same device, repetition and frame. Longer frames count more.
std::vector<std::uint32_t> modelFrame(std::int32_t device, std::uint32_t repetition, std::uint32_t frame,
                                      double acqTime);

/// Writes the data file in a raw output mode: 0 ASCII matrix, 1 ASCII "index count" lines, 2 ASCII "x y count"
/// lines, 3 binary matrix (32-bit counts), 4 binary (index, count) pairs, 5 binary (x, y, count) triples; the
/// tables list non-zero pixels only. Mode 6 ("No file") and unknown modes write nothing and succeed.
bool writeFrameData(const std::filesystem::path& path, const std::vector<std::uint32_t>& counts, std::int32_t mode,
                    std::string* error = nullptr);

/// An 8-bit grey PNG of the frame, scaled to its largest count.
bool writeFramePicture(const std::filesystem::path& path, const std::vector<std::uint32_t>& counts,
                       std::string* error = nullptr);

}  // namespace sim
