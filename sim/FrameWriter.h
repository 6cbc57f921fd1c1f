// The files of a frame the simulated host acquired: the data file in the raw output modes, and the PNG picture
// written next to it. The counts come from the device's detector model (sim/detector).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sim {

constexpr int kFrameSide = 256;

/// The failures a test can inject into the frame output by name (FailureInjector, console `fail`): the data file's
/// write and the picture's write, each then cut short at half its bytes, as on a full disk.
inline constexpr const char* kFrameWriteFaults[] = {"WriteFrame", "WritePicture"};

/// Writes the data file in a raw output mode: 0 ASCII matrix, 1 ASCII "index count" lines, 2 ASCII "x y count"
/// lines, 3 binary matrix (32-bit counts), 4 binary (index, count) pairs, 5 binary (x, y, count) triples; the
/// tables list non-zero pixels only. Mode 6 ("No file") and unknown modes write nothing and succeed. With cutShort
/// only the first half of the bytes reach the file and the write fails.
bool writeFrameData(const std::filesystem::path& path, const std::vector<std::uint32_t>& counts, std::int32_t mode,
                    std::string* error = nullptr, bool cutShort = false);

/// Whether a raw output mode writes a data file.
inline bool writesFrameData(std::int32_t mode) {
    return mode >= 0 && mode <= 5;
}

/// An 8-bit grey PNG of the frame: grey in proportion to the count, white at the display's top count (see
/// pictureScale). With cutShort only the first half of the PNG reaches the file and the write fails.
bool writeFramePicture(const std::filesystem::path& path, const std::vector<std::uint32_t>& counts,
                       std::string* error = nullptr, bool cutShort = false);

/// The count a picture shows white: the largest count, leaving out those above twice the 99th percentile (at most
/// 1 % of the pixels, such as a broken column's stuck readout or hot pixels, which would darken everything else); a
/// frame whose 99th percentile is 0 is scaled to its largest count.
std::uint32_t pictureScale(const std::vector<std::uint32_t>& counts);

}  // namespace sim
