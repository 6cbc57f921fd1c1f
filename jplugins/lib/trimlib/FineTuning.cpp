// The end of the procedure: the adjusting calculation, fine tuning and the final loop with its two maskings and
// the three configurations the host saves.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "jplugins/lib/trimlib/EqualizationRun.h"
#include "jplugins/lib/trimlib/OutputFiles.h"
#include "jplugins/lib/trimlib/PixelConfig.h"

namespace trimlib {

namespace {
constexpr std::uint32_t kThrnTrim = 16;  // a best trim with THRN on: adjustment + 16
constexpr double kBandSigmas = 3.2;
// A final sweep with more pixels than this without an edge fails the run: half the matrix.
constexpr std::int32_t kMostUnmeasured = kPixels / 2;

using pixel::counting;
using pixel::setCounting;

// The adjustment that moves an edge from `edge` down to the target in steps of adjStep, within 0..15.
std::uint32_t adjustmentFor(std::uint32_t edge, double target, double adjStep) {
    const double v = (static_cast<double>(edge) - target) / adjStep;
    // A step of 0 (no spread above the target) puts every edge above the target at the largest adjustment and
    // every other at none, which is where the formula tends; it never yields a NaN.
    if (std::isnan(v)) return 0;
    if (v < 0) return 0;
    return static_cast<std::uint32_t>(std::min(std::floor(v), 15.0));
}
}  // namespace

void Equalization::applyTrim(int i, std::uint32_t trim) {
    std::uint8_t* cfg = pixelConfig.get();
    pixel::setThrn(cfg, i, trimSelect_, trim >= kThrnTrim);
    pixel::setAdjustment(cfg, i, trimSelect_, static_cast<int>(trim & 15));
}

std::int32_t Equalization::fineSweepStart(const Run& run) const {
    const double steps = acqMode == 1 ? 10 : 6;
    return saturatingInt(std::trunc(steps * run.adjStep + run.target));
}

Equalization::Next Equalization::adjustingStage(Run& run) {
    setStage("Adjusting calculation");
    run.adjustMap.assign(kPixels, 0);
    run.bestTrim.assign(kPixels, 0);
    run.settled.assign(kPixels, 0);
    if (!optimizeLoadedMask) {
        std::uint8_t* cfg = pixelConfig.get();
        for (int i = 0; i < kPixels; ++i) {
            const auto p = static_cast<std::size_t>(i);
            // Pixels without an edge keep 0 in the map and the adjustment 15 that THRN tuning gave them.
            if (run.baseEdges[p] < kNoEdge) {
                run.adjustMap[p] = adjustmentFor(run.baseEdges[p], run.target, run.adjStep);
                pixel::setAdjustment(cfg, i, trimSelect_, static_cast<int>(run.adjustMap[p]));
            }
            if (aborted()) return abortStop();
        }
        if (!written(writeMapFiles(run.adjustMap.data(), "%s_THLOpt.txt", "%s_step6_adjDAC.txt"))) return Next::Stop;
    }
    return abortTest(run);
}

Equalization::Next Equalization::optimizationStage(Run& run) {
    if (optimizeSavedMask || optimizeLoadedMask) {
        setStage("Optimization");
        for (int i = 0; i < kPixels; ++i)
            run.adjustMap[static_cast<std::size_t>(i)] =
                static_cast<std::uint32_t>(pixel::adjustment(pixelConfig.get(), i, trimSelect_));
    }
    // A loaded configuration without THRN tuning measured no step: the configured step width stands in, as it
    // does when it is enabled, so the sweeps start above the target and pixels can settle.
    if (optDacPixelEnabled || !run.adjStepMeasured) run.adjStep = optDacPixel;
    return Next::Continue;
}

Equalization::Next Equalization::fineTuningStage(Run& run) {
    if (!fineTunning) return Next::Continue;
    run.step = acqMode != 0 ? -2 : -1;
    // Saturates: a square past the int32 range still means one pixel per sub-grid.
    if (useTP && acqMode == 1) run.spacing = saturatingInt(static_cast<double>(run.spacing) * run.spacing);

    std::uint8_t* cfg = pixelConfig.get();
    for (std::int32_t i = 0; i < loopCount; ++i) {
        if (aborted()) return abortStop();
        if (i == 0) {
            std::fill(run.bestDistance.begin(), run.bestDistance.end(), 511.0);
            std::fill(run.scanEdges.begin(), run.scanEdges.end(), kNoEdge);
            run.bestTrim = run.adjustMap;
            std::fill(run.settled.begin(), run.settled.end(), 0u);
        }
        stageText = "Fine Tunning Step=" + std::to_string(i);
        reportProgress();
        // A sweep that failed (logged by the finder) or ended early on a request: its edges are not used.
        if (sweepFailed(findThresholds(run.scanEdges.data(), fineSweepStart(run), 0, run.step, run.spacing)))
            return abortStop();
        const EdgeMap counted = run.counted(run.scanEdges);
        const double m = edgeMean(counted.data());
        storeSweepStatistics(m, edgeRms(counted.data(), m));
        reportProgress();
        if (!written(writeMatrixFile(run.scanEdges.data(), "%s_noiseOpt%d.txt", outputPrefix.c_str(), i)))
            return Next::Stop;
        if (saveMask) {
            if (!written(writeListFile(run.scanEdges.data(), "%s_step7_FineStep%d.txt", outputPrefix.c_str(), i)))
                return Next::Stop;
        }

        std::int32_t count1 = 0, count2 = 0;
        const double ct = std::ceil(run.target);
        const double settleDistance = std::ceil(run.adjStep / 4);
        if (i < loopCount - 1) {
            for (int px = 0; px < kPixels; ++px) {
                if (aborted()) return abortStop();
                const auto p = static_cast<std::size_t>(px);
                const std::uint32_t e = run.scanEdges[p];
                const double distance = std::fabs(static_cast<double>(e) - ct);
                const bool enabled = counting(cfg, px);
                std::uint32_t& adjust = run.adjustMap[p];
                // The trim closest to the target so far; ties go to the later sweep.
                if (distance <= run.bestDistance[p] && !run.settled[p] && enabled) {
                    run.bestDistance[p] = distance;
                    run.bestTrim[p] = adjust + (pixel::thrnOn(cfg, px, trimSelect_) ? kThrnTrim : 0);
                }
                if (settleDistance >= run.bestDistance[p] && !run.settled[p] && enabled) {
                    adjust = run.bestTrim[p] & 15;
                    applyTrim(px, run.bestTrim[p]);
                    run.settled[p] = 1;
                }
                if (!run.settled[p] && enabled) {
                    // One step toward the target; past the end of the adjustment range the THRN bit takes over:
                    // 15 with THRN on goes on at 0 with THRN off, 0 with THRN off at 15 with THRN on.
                    const bool thrn = pixel::thrnOn(cfg, px, trimSelect_);
                    if (ct < static_cast<double>(e) && e != kNoEdge) {
                        if (adjust < 15) {
                            ++adjust;
                        } else if (thrn) {
                            pixel::setThrn(cfg, px, trimSelect_, false);
                            adjust = 0;
                        }
                        pixel::setAdjustment(cfg, px, trimSelect_, static_cast<int>(adjust));
                    } else if (static_cast<double>(e) < ct || e == kNoEdge) {
                        if (adjust > 0) {
                            --adjust;
                        } else if (!thrn) {
                            pixel::setThrn(cfg, px, trimSelect_, true);
                            adjust = 15;
                        }
                        pixel::setAdjustment(cfg, px, trimSelect_, static_cast<int>(adjust));
                    }
                }
                if (run.settled[p]) ++count1;
                if (!enabled) ++count2;
            }
        } else {
            // The last pass steps no more: a pixel that did not settle takes the best trim seen.
            for (int px = 0; px < kPixels; ++px) {
                if (aborted()) return abortStop();
                const auto p = static_cast<std::size_t>(px);
                if (run.settled[p]) {
                    ++count1;
                    continue;
                }
                run.adjustMap[p] = run.bestTrim[p] & 15;
                applyTrim(px, run.bestTrim[p]);
                ++count2;
            }
        }
        if (!sendPixelConfig()) return fail("Error settings PixCfg");
        statCount1 = count1;
        statCount2 = count2;
        reportProgress();
        if (!written(writeMatrixFile(run.adjustMap.data(), "%s_THLOpt%d.txt", outputPrefix.c_str(), i)))
            return Next::Stop;
    }
    return Next::Continue;
}

Equalization::Next Equalization::finalLoopStage(Run& run) {
    if (aborted()) return abortStop();
    setStage("Final loop");
    const std::int32_t start = fineSweepStart(run);
    // No mask may come from a sweep that failed (logged by the finder): the run ends before any is saved.
    if (sweepFailed(findThresholds(run.scanEdges.data(), start, 0, run.step, run.spacing))) return abortStop();
    // A configuration that left most pixels out of the sweeps (or a chip that answers in few) measured too little
    // to be an equalization: no mask is saved from it.
    std::int32_t unmeasured = 0;
    for (std::size_t p = 0; p < run.scanEdges.size(); ++p)
        unmeasured += run.scanEdges[p] == kNoEdge || run.aboveSweep[p];
    if (unmeasured > kMostUnmeasured) {
        return fail(("Too many pixels without a measured edge: " + std::to_string(unmeasured) + " of " +
                     std::to_string(kPixels) + " (at most half may be)")
                        .c_str());
    }
    run.baseEdges = run.scanEdges;
    if (!written(writeListFile(run.scanEdges.data(), "%s_final_scan.txt", outputPrefix.c_str()))) return Next::Stop;
    // The pixels above the initial sweeps respond at this sweep's first step too; they stay out of the band.
    const EdgeMap counted = run.counted(run.scanEdges);
    double mean = edgeMean(counted.data());
    double rms = edgeRms(counted.data(), mean);
    storeSweepStatistics(mean, rms);
    reportProgress();
    if (!written(writeMatrixFile(run.scanEdges.data(), "%s_noiseOptF_raw.txt", outputPrefix.c_str())))
        return Next::Stop;
    // Refined trims replace the final sweep's edges (and their mean and spread) in everything that follows.
    if (refinePasses > 0 && refinementStage(run, mean, rms) == Next::Stop) return Next::Stop;
    if (!sendPixelConfig()) return fail("Error settings PixCfg");
    if (host().savePixelConfig(deviceId, (outputPrefix + "_raw.bpc").c_str(), 1) != 0)
        return fail("Error saving PixCfg");

    // Band masking: edges outside mean +- 3.2 spreads (bounds included), missing edges and pixels above the
    // initial sweeps. After a refinement the band lies around the located edges at their own precision: the steps
    // a sweep finds are too coarse for a spread below one unit, whose rounded band would mask good pixels by the
    // thousand.
    std::uint8_t* cfg = pixelConfig.get();
    const double upper = std::ceil(mean + kBandSigmas * rms);
    const double lower = std::floor(mean - kBandSigmas * rms);
    const bool refined = !run.refinedEdges.empty();
    const double locatedMean = mean + 0.5;  // refinementStage gives the mean on the sweeps' scale
    std::int32_t inBand = 0, masked = 0;
    for (int i = 0; i < kPixels; ++i) {
        if (aborted()) return abortStop();
        const auto p = static_cast<std::size_t>(i);
        const std::uint32_t e = run.scanEdges[p];
        const double edge = e;
        const bool outside = refined
                                 ? !(std::fabs(run.refinedEdges[p] - locatedMean) < kBandSigmas * rms)  // NaN: outside
                                 : (upper <= edge && e != kNoEdge) || lower >= edge;
        if (outside || e == kNoEdge || run.aboveSweep[p]) {
            setCounting(cfg, i, false);
            run.scanEdges[p] = kNoEdge;
            ++masked;
        } else {
            ++inBand;
        }
    }
    if (aborted()) return abortStop();
    statCount1 = inBand;
    statCount2 = masked;
    reportProgress();
    if (!written(writeMatrixFile(run.scanEdges.data(), "%s_noiseOptF_fine.txt", outputPrefix.c_str())))
        return Next::Stop;
    if (!sendPixelConfig()) return fail("Error settings PixCfg");
    if (aborted()) return abortStop();
    if (host().savePixelConfig(deviceId, (outputPrefix + "_fine.bpc").c_str(), 1) != 0)
        return fail("Error saving PixCfg");

    // Budget masking: the bad columns, the pixels without a final edge and those above the initial sweeps are
    // masked without using the budget (they are masked anyway, and would spend it before any noisy pixel);
    // then the noisiest of the others level by level from the sweep's start down while a whole level fits the
    // budget. This undoes the band masking.
    std::vector<std::uint8_t> maskedAnyway(kPixels, 0);
    for (int i = 0; i < kPixels; ++i) {
        const auto p = static_cast<std::size_t>(i);
        maskedAnyway[p] =
            badColumns[static_cast<std::size_t>(i % kMatrixSide)] || run.baseEdges[p] == kNoEdge || run.aboveSweep[p];
        setCounting(cfg, i, !maskedAnyway[p]);
    }
    // The occupied levels from the start down to 1, highest first (a level without pixels changes nothing). A
    // sweep from above 511 records edges above it too; 511 itself marks no edge, so it is no level.
    std::int64_t budgetMasked = 0;
    std::map<std::uint32_t, std::int64_t, std::greater<>> atLevel;
    for (std::size_t p = 0; p < run.baseEdges.size(); ++p) {
        const std::uint32_t e = run.baseEdges[p];
        if (!maskedAnyway[p] && e > 0 && static_cast<std::int64_t>(e) <= start) ++atLevel[e];
    }
    for (const auto& [level, n] : atLevel) {
        if (budgetMasked >= maxMaskedPixels) break;
        if (budgetMasked + n <= maxMaskedPixels) {
            for (int i = 0; i < kPixels; ++i)
                if (run.baseEdges[static_cast<std::size_t>(i)] == level) setCounting(cfg, i, false);
        }
        budgetMasked += n;  // a level that does not fit is not masked and ends the loop
    }
    if (!sendPixelConfig()) return fail("Error settings PixCfg");
    if (aborted()) return abortStop();
    if (host().savePixelConfig(deviceId, (outputPrefix + "_fine2.bpc").c_str(), 1) != 0)
        return fail("Error saving PixCfg");
    if (aborted()) return abortStop();

    for (int i = 0; i < kPixels; ++i) setCounting(cfg, i, true);
    if (!sendPixelConfig()) return fail("Error settings PixCfg");
    setStage("Equalization finished.");
    return Next::Continue;
}

}  // namespace trimlib
