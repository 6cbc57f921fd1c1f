// The middle of the procedure: the THRN DAC optimisation, THRN tuning and the DAC pixel optimisation.

#include <cmath>
#include <string>

#include "jplugins/lib/trimlib/EqualizationRun.h"
#include "jplugins/lib/trimlib/OutputFiles.h"
#include "jplugins/lib/trimlib/PixelConfig.h"

namespace trimlib {

namespace {
constexpr int kThrnProbeStep = 10;  // the probe sweep runs at the THRN DAC + 10
constexpr double kThrnGoalSigmas = 3.4;
constexpr std::uint16_t kDacPixelHigh = 40;
constexpr std::uint16_t kDacPixelLow = 20;
constexpr int kAdjustSteps = 15;

// Per pixel the shift of its edge between the THRN-tuned edge and a sweep at adjustment 15. An edge either sweep
// missed (or a pixel above the sweep) gives 511; a negative shift wraps to a large value and drops out of the
// statistics.
void shiftMap(const EdgeMap& base, const EdgeMap& scan, EdgeMap& shift) {
    for (int i = 0; i < kPixels; ++i) {
        const auto p = static_cast<std::size_t>(i);
        shift[p] = scan[p] < kNoEdge && base[p] < kNoEdge ? base[p] - scan[p] : kNoEdge;
    }
}
}  // namespace

Equalization::Next Equalization::thrnDacStage(Run& run) {
    if (!optimizeTHRN || optimizeSavedMask || optimizeLoadedMask) return Next::Continue;
    setStage("Optimizing THRN");
    dacs[kDacThrn] = static_cast<std::uint16_t>(dacs[kDacThrn] + kThrnProbeStep);
    if (host().setDacs(deviceId, dacs.data(), kDacCount, 0) != 0) return fail("Error setting DACs");
    if (sweepFromTop(run, run.probeEdges)) return abortStop();
    run.meanProbe = edgeMean(run.probeEdges.data());
    run.sigmaProbe = edgeRms(run.probeEdges.data(), run.meanProbe);
    if (!written(writeListFile(run.probeEdges.data(), "%s_step3.txt", outputPrefix.c_str()))) return Next::Stop;

    // The straight line through (d0, meanOn) and (d0 + 10, meanProbe), solved for the mean edge that puts the
    // THRN-on edges 3.4 spreads above the target.
    const double goal = 2 * run.sigmaProbe * kThrnGoalSigmas / 2 + run.target;
    const double d0 = static_cast<double>(dacs[kDacThrn]) - kThrnProbeStep;
    const double rise = run.meanProbe - run.meanOn;
    double newDac = d0;
    if (rise != 0) {
        newDac = kThrnProbeStep * goal / rise + d0 - kThrnProbeStep * run.meanOn / rise;
    }
    // When both sweeps measured the same mean, the THRN DAC has no measurable effect and the line has no
    // solution: the DAC of the THRN-on sweep is kept, whose edges are known to be the ones measured.
    if (!std::isfinite(newDac)) newDac = d0;
    dacs[kDacThrn] = static_cast<std::uint16_t>(saturatingInt(std::ceil(newDac)));
    if (host().setDacs(deviceId, dacs.data(), kDacCount, 0) != 0) return fail("Error setting DACs");

    stageText = "THRN Optimization DAC=" + std::to_string(dacs[kDacThrn]);
    reportProgress();
    if (sweepFromTop(run, run.scanEdges)) return abortStop();
    if (!written(writeListFile(run.scanEdges.data(), "%s_step4.txt", outputPrefix.c_str()))) return Next::Stop;
    if (!written(writeMatrixFile(run.scanEdges.data(), "%s_noiseThr2.txt", outputPrefix.c_str()))) return Next::Stop;
    return Next::Continue;
}

Equalization::Next Equalization::thrnTuningStage(Run& run) {
    if (optimizeLoadedMask) return Next::Continue;
    setStage("THRN tunning");
    std::uint8_t* cfg = pixelConfig.get();
    const double ct = std::ceil(run.target);
    for (int i = 0; i < kPixels; ++i) {
        const auto p = static_cast<std::size_t>(i);
        // A pixel whose THRN-off edge reaches the target keeps THRN off; any other (no edge included) takes THRN
        // on and its THRN-on edge. Both start from the largest adjustment, 15 (stored 0).
        const bool keepOff = run.baseEdges[p] < kNoEdge && ct <= static_cast<double>(run.baseEdges[p]);
        if (run.baseEdges[p] < kNoEdge && run.scanEdges[p] < kNoEdge)
            run.thrnLift[p] = static_cast<float>(static_cast<double>(run.scanEdges[p]) - run.baseEdges[p]);
        if (!keepOff) run.baseEdges[p] = run.scanEdges[p];
        pixel::setTrimField(cfg, i, trimSelect_, keepOff ? pixel::kThrnOffBit : 0);
        if (aborted()) return abortStop();
    }
    if (!written(writeListFile(run.baseEdges.data(), "%s_step5.txt", outputPrefix.c_str()))) return Next::Stop;
    run.upperEdge = widthLimit(run.baseEdges.data(), maxMaskedPixels, 0, 511);
    const double width = run.upperEdge - run.target;
    stageText = "Width after THRN tunning=" + std::to_string(saturatingInt(std::trunc(width)));
    reportProgress();
    run.adjStep = width / kAdjustSteps;
    run.adjStepMeasured = true;
    if (!written(writeMatrixFile(run.baseEdges.data(), "%s_afterTHRNOpt.txt", outputPrefix.c_str()))) return Next::Stop;
    return Next::Continue;
}

Equalization::Next Equalization::dacPixelStage(Run& run) {
    if (!optimizeDacPixel || optimizeSavedMask || optimizeLoadedMask) return Next::Continue;
    // Every pixel is at adjustment 15 (THRN tuning): each sweep measures how far the full range moves the edges.
    const auto sweepAt = [&](std::uint16_t dacPixel, double& shift) {
        dacs[kDacPixel] = dacPixel;
        if (host().setDacs(deviceId, dacs.data(), kDacCount, 0) != 0) return fail("Error setting DACs");
        stageText = "DAC Pixel Optimization DAC=" + std::to_string(dacPixel);
        reportProgress();
        const std::int32_t start = saturatingInt(std::floor(static_cast<double>(run.upperEdge)));
        if (sweepFailed(findThresholds(run.scanEdges.data(), start, 0, run.step, run.spacing))) return abortStop();
        shiftMap(run.baseEdges, run.scanEdges, run.probeEdges);
        shift = edgeMean(run.probeEdges.data());
        return Next::Continue;
    };

    if (sweepAt(kDacPixelHigh, run.shift40) == Next::Stop) return Next::Stop;
    reportProgress();
    if (!written(writeMatrixFile(run.probeEdges.data(), "%s_noiseDACPixel40.txt", outputPrefix.c_str())))
        return Next::Stop;
    if (sweepAt(kDacPixelLow, run.shift20) == Next::Stop) return Next::Stop;

    // The DAC pixel value at which the full range moves the edges by the spread above the target less half a
    // step, on the straight line through the two measured shifts.
    const double width = run.upperEdge - run.target;
    const double span = run.shift40 - run.shift20;
    double dacPixel = kDacPixelHigh;
    if (span != 0) {
        const double slope = kDacPixelLow / span;
        const double offset = kDacPixelLow - run.shift20 * kDacPixelLow / span;
        dacPixel = (width - run.adjStep / 2) * slope + offset;
    }
    // Equal shifts at both values: the step size does not follow the DAC measurably and the line has no
    // solution. The higher value is kept, so that the adjustment range is the wider of the two measured.
    if (!std::isfinite(dacPixel)) dacPixel = kDacPixelHigh;
    reportProgress();
    if (!written(writeMatrixFile(run.probeEdges.data(), "%s_noiseThr6.txt", outputPrefix.c_str()))) return Next::Stop;
    if (std::ceil(dacPixel) > 255) dacPixel = 255;
    dacs[kDacPixel] = static_cast<std::uint16_t>(saturatingInt(std::ceil(dacPixel)));
    if (host().setDacs(deviceId, dacs.data(), kDacCount, 0) != 0) return fail("Error setting DACs");
    return Next::Continue;
}

}  // namespace trimlib
