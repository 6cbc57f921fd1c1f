/*
 * Computes statistics over an edge map in which only 1..510 count. It picks a width limit by
 * counting entries in a sorted copy. It also handles columns that fail the digital test:
 * markBadColumns fills the flags, switches off counting for their pixels and must run first, and
 * zeroBadColumns later reads those flags to clear the columns in frames.
 */
#include "jplugins/lib/trimlib/EdgeStats.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "jplugins/lib/trimlib/PixelConfig.h"

namespace trimlib {

namespace {
bool valid(std::uint32_t e) {
    return e >= 1 && e <= 510;
}
}  // namespace

double edgeMean(const std::uint32_t* edges) {
    double sum = 0.0;
    std::int64_t n = 0;
    for (int i = 0; i < kPixels; ++i) {
        if (!valid(edges[i])) continue;
        sum += edges[i];
        ++n;
    }
    // With no valid entry it returns 0.0 rather than dividing by zero.
    return n == 0 ? 0.0 : sum / static_cast<double>(n);
}

double edgeRms(const std::uint32_t* edges, double mean) {
    double sum = 0.0;
    std::int64_t n = 0;
    for (int i = 0; i < kPixels; ++i) {
        if (!valid(edges[i])) continue;
        const double d = edges[i] - mean;
        sum += d * d;
        ++n;
    }
    return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

std::int32_t widthLimit(const std::uint32_t* edges, std::int32_t maxMasked, std::int32_t from, std::int32_t to) {
    std::vector<std::uint32_t> sorted(edges, edges + kPixels);
    std::sort(sorted.begin(), sorted.end());
    // n counts the sorted entries below 511, so zeros count here but 511 and 512 do not.
    const auto n = static_cast<std::int64_t>(std::lower_bound(sorted.begin(), sorted.end(), kNoEdge) - sorted.begin());
    const std::int64_t allowed = n - maxMasked;
    // The count of entries <= a grows with a, so the first a from the top that fits is the largest.
    for (std::int64_t a = static_cast<std::int64_t>(to) - 1; a >= from; --a) {
        std::int64_t atOrBelow = 0;
        // A negative a has no entry at or below it.
        if (a >= 0) {
            const auto bound = static_cast<std::uint32_t>(std::min<std::int64_t>(a, UINT32_MAX));
            atOrBelow = std::upper_bound(sorted.begin(), sorted.end(), bound) - sorted.begin();
        }
        if (atOrBelow <= allowed) return static_cast<std::int32_t>(a);
    }
    return to;
}

void markBadColumns(const std::uint32_t* digitalTest, ColumnFlags& bad, std::uint8_t* cfg) {
    for (int c = 0; c < kMatrixSide; ++c) {
        bool failed = false;
        // The scan of a column stops at its first failing pixel.
        for (int r = 0; r < kMatrixSide && !failed; ++r) failed = digitalTest[r * kMatrixSide + c] != 0;
        bad[static_cast<std::size_t>(c)] = failed ? 1 : 0;
        if (!failed) continue;
        // Pixel (r, c) has index r x 256 + c, matching the frame layout used by zeroBadColumns.
        for (int r = 0; r < kMatrixSide; ++r) pixel::setCounting(cfg, r * kMatrixSide + c, false);
    }
}

void zeroBadColumns(std::uint32_t* frame, const ColumnFlags& bad) {
    for (int c = 0; c < kMatrixSide; ++c) {
        if (!bad[static_cast<std::size_t>(c)]) continue;
        for (int r = 0; r < kMatrixSide; ++r) frame[r * kMatrixSide + c] = 0;
    }
}

}  // namespace trimlib
