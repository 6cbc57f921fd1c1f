// The digital test: the chip's counters are loaded with a pattern and read back; the result frame holds, per
// pixel, how many bits came back wrong. Only the bad rows of bad columns fail.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/detector/PixelMatrix.h"

namespace sim::detector {

/// 65,536 values, index row x 256 + column: non-zero exactly where the matrix has a broken readout.
std::vector<std::uint32_t> digitalTestResult(const PixelMatrix& matrix);

}  // namespace sim::detector
