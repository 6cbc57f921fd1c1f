#pragma once

// The quality of an equalization measured from the simulated detector's ground truth: the spread of the true edges
// of the counting pixels before (THRN off, adjustment 0) and after, the mean against the target, the masked pixels,
// and the oracle (each pixel's best of its 32 trims at the DACs the run chose). Dead and hot pixels have no finite
// edge: they are counted apart and stay out of the statistics. Shared by the tests and the benchmark.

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
    int deadCounting = 0;     // dead pixels left counting (harmless: they count nothing)
    int hotCounting = 0;      // hot pixels left counting (they count at every threshold)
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
        if (truth.dead(i) || truth.hot(i)) {
            ++(truth.dead(i) ? q.deadCounting : q.hotCounting);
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

/// The band of the final loop: a final edge at or below `lower` or at or above `upper` is masked.
struct Band {
    double lower = 0, upper = 0;
    bool located = false;  // a refined run's band: bounds on the located (real-valued) edges
    bool holds(std::uint32_t measured) const { return measured > lower && measured < upper; }
    /// Whether a sweep would find a pixel of that true edge inside: it marks the threshold just below the edge.
    /// (A refined run locates the edge itself.) Dead (NaN) and hot (infinite) pixels never are.
    bool holdsTrue(double edge) const {
        return located ? edge > lower && edge < upper : edge >= lower + 1 && edge < upper;
    }
};

/// The band the run drew around its final sweep's mean and spread.
inline Band finalBand(double mean, double rms) {
    return Band{std::floor(mean - 3.2 * rms), std::ceil(mean + 3.2 * rms)};
}

/// The band of a refined run around its reported mean (on the sweeps' scale, half a unit below the located edges)
/// and spread.
inline Band refinedBand(double mean, double rms) {
    return Band{mean + 0.5 - 3.2 * rms, mean + 0.5 + 3.2 * rms, true};
}

/// Pixels outside the bad columns whose THL trim field (adjustment and THRN bit) differs between two configuration
/// images. (The fine tuning's last pass gives the never-enabled pixels of bad columns THRN off.)
inline int trimsChanged(const sim::detector::DetectorTruth& truth, const std::uint8_t* before,
                        const std::uint8_t* after) {
    std::vector<bool> badColumn(sim::detector::kColumns, false);
    for (int c : truth.badColumns()) badColumn[static_cast<std::size_t>(c)] = true;
    int n = 0;
    for (int i = 0; i < sim::detector::kPixels; ++i)
        n += !badColumn[static_cast<std::size_t>(i % sim::detector::kColumns)] &&
             ((before[2 * i] ^ after[2 * i]) & 0xF8) != 0;
    return n;
}

}  // namespace trimlib::test
