#pragma once

// The working data of one run of the procedure, shared by the files that hold its stages. It lives on the stack
// of runEqualization, so every way out of the run releases it.

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "jplugins/lib/trimlib/Equalization.h"

namespace trimlib {

struct Equalization::Run {
    EdgeMap baseEdges = EdgeMap(kPixels, 0);
    EdgeMap scanEdges = EdgeMap(kPixels, 0);
    EdgeMap probeEdges = EdgeMap(kPixels, 0);
    std::vector<double> bestDistance = std::vector<double>(kPixels, 0.0);
    // Allocated by the adjusting calculation.
    std::vector<std::uint32_t> adjustMap, bestTrim, settled;

    double target = 0;
    double meanOn = 0;
    double meanProbe = 0, sigmaProbe = 0;
    std::int32_t upperEdge = 0;
    double adjStep = 0;
    bool adjStepMeasured = false;  // THRN tuning gave adjStep a value
    double shift40 = 0, shift20 = 0;
    std::int32_t step = -2;
    std::int32_t spacing = 1;
    // 1 for a pixel that responded at the first threshold of a sweep from the top of the range (or is marked so
    // in a saved edge map): it has no measured edge, stays out of every statistic and is masked.
    std::vector<std::uint8_t> aboveSweep = std::vector<std::uint8_t>(kPixels, 0);
    // Per pixel the lift of its edge by the THRN bit at the THRN DAC in use, from THRN tuning's two maps (NaN:
    // unknown); the refinement uses it to cross the THRN bit.
    std::vector<float> thrnLift = std::vector<float>(kPixels, std::numeric_limits<float>::quiet_NaN());
    // After a refinement: each pixel's edge located to a fraction of a unit at its final trim (NaN: none); the band
    // is drawn around these.
    std::vector<float> refinedEdges;

    // What the run started from, put back when it fails or is aborted, so that a retry starts where this run did:
    // the pixel configuration once the digital test is behind the run (empty before), the DACs once read, and the
    // aims of the analog calibration (which each calibration overwrites with the level it sensed).
    std::vector<std::uint8_t> startConfig;
    std::vector<std::uint16_t> startDacs;
    double startDac19Level = 0, startDac21Level = 0, startDac22Level = 0;

    void noteAboveSweep(const EdgeMap& edges) {
        for (std::size_t p = 0; p < edges.size(); ++p) aboveSweep[p] |= edges[p] == kAboveSweep ? 1 : 0;
    }
    /// The map with the pixels marked above the sweep left out (no edge), for the statistics of the later sweeps.
    EdgeMap counted(const EdgeMap& edges) const {
        EdgeMap out = edges;
        for (std::size_t p = 0; p < out.size(); ++p)
            if (aboveSweep[p]) out[p] = kNoEdge;
        return out;
    }
};

/// A whole double as int32, saturating at the ends of the range (NaN gives 0), so that no conversion of a
/// computed DAC value or sweep start is undefined.
inline std::int32_t saturatingInt(double whole) {
    if (std::isnan(whole)) return 0;
    if (whole >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (whole <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(whole);
}

}  // namespace trimlib
