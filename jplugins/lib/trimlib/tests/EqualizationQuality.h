#pragma once

// The quality of an equalization measured from the simulated detector's ground truth: the spread of the true edges
// of the counting pixels before (THRN off, adjustment 0) and after, the mean against the target, the masked pixels,
// and the oracle (each pixel's best of its 32 trims at the DACs the run chose). Shared by the tests and the
// benchmark.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <vector>

#include "sim/detector/DetectorTruth.h"
#include "sim/detector/PixelConfigFile.h"

namespace trimlib::test {

struct EqualizationQuality {
    int counting = 0;         // pixels counting in the saved budget-masked configuration
    int maskedGood = 0;       // masked there outside the bad columns
    int badColumnPixels = 0;  // pixels of the columns the digital test takes out
    double rmsBefore = 0;     // THRN off, adjustment 0
    double meanBefore = 0;
    double rmsAfter = 0;  // trims the device holds
    double meanAfter = 0;
    double rmsOracle = 0;  // each pixel's best trim for the achieved mean
    double meanOracle = 0;
};

inline void meanAndRms(const std::vector<double>& v, double& mean, double& rms) {
    double sum = 0, sq = 0;
    for (double x : v) sum += x;
    mean = v.empty() ? 0 : sum / static_cast<double>(v.size());
    for (double x : v) sq += (x - mean) * (x - mean);
    rms = v.empty() ? 0 : std::sqrt(sq / static_cast<double>(v.size()));
}

/// `truth` taken after the run; `mask` the configuration the budget masking saved ("_fine2.bpc").
inline EqualizationQuality measureQuality(const sim::detector::DetectorTruth& truth,
                                          const std::vector<std::uint8_t>& mask) {
    using sim::detector::Trim;
    EqualizationQuality q;
    std::vector<double> before, after, oracleCandidates;
    std::vector<int> pixels;
    // The digital test takes a column out whole at its first failing row.
    std::vector<bool> badColumn(sim::detector::kColumns, false);
    for (int c : truth.badColumns()) badColumn[static_cast<std::size_t>(c)] = true;
    for (int i = 0; i < sim::detector::kPixels; ++i) {
        if (badColumn[static_cast<std::size_t>(i % sim::detector::kColumns)]) {
            ++q.badColumnPixels;
            continue;
        }
        if ((mask[static_cast<std::size_t>(2 * i)] & sim::detector::kCountEnable) == 0) {
            ++q.maskedGood;
            continue;
        }
        pixels.push_back(i);
        before.push_back(truth.edge(i, Trim{0, false}));
        after.push_back(truth.edge(i));
    }
    q.counting = static_cast<int>(pixels.size());
    meanAndRms(before, q.meanBefore, q.rmsBefore);
    meanAndRms(after, q.meanAfter, q.rmsAfter);
    std::vector<double> oracle;
    oracle.reserve(pixels.size());
    for (int i : pixels) {
        double best = std::numeric_limits<double>::quiet_NaN();
        for (int t = 0; t < 32; ++t) {
            const double e = truth.edge(i, Trim{t & 15, t >= 16});
            if (std::isnan(best) || std::fabs(e - q.meanAfter) < std::fabs(best - q.meanAfter)) best = e;
        }
        oracle.push_back(best);
    }
    meanAndRms(oracle, q.meanOracle, q.rmsOracle);
    return q;
}

}  // namespace trimlib::test
