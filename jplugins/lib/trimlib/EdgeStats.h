#pragma once

// Statistics of an edge map: 65,536 thresholds, index row x 256 + column, 511 = no edge found. Only the values
// 1..510 count as valid edges.

#include <array>
#include <cstdint>

#include "host/HostApi.h"

namespace trimlib {

using host::kPixels;
constexpr int kMatrixSide = 256;
constexpr std::uint32_t kNoEdge = 511;
/// A pixel that already responded at the first threshold of a sweep from the top of the range: no edge was
/// crossed, it was counting from the start (a hot pixel). Above every threshold like the truth's edge of such a
/// pixel, outside the valid edges, and distinct from 511 so that the files show it.
constexpr std::uint32_t kAboveSweep = 512;

/// Mean of the valid entries; 0.0 when there is none (so that no NaN reaches a DAC value).
double edgeMean(const std::uint32_t* edges);

/// Population spread of the valid entries around `mean`; 0.0 when there is none.
double edgeRms(const std::uint32_t* edges, double mean);

/// The largest a with from <= a < to such that the entries <= a number at most n - maxMasked, n being the
/// entries below 511; `to` when no a qualifies.
std::int32_t widthLimit(const std::uint32_t* edges, std::int32_t maxMasked, std::int32_t from, std::int32_t to);

/// 1 for a column left out of the measurement, 0 for one in it.
using ColumnFlags = std::array<std::uint8_t, kMatrixSide>;

/// A column with any pixel failing the digital test (a non-zero result) is bad: it is flagged and every pixel of
/// it stops counting in the configuration image `cfg`.
void markBadColumns(const std::uint32_t* digitalTest, ColumnFlags& bad, std::uint8_t* cfg);

/// Clears the counts of the bad columns in a frame.
void zeroBadColumns(std::uint32_t* frame, const ColumnFlags& bad);

}  // namespace trimlib
