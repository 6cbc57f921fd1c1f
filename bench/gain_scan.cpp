// The gain scan on the simulated detector: its figures against the model's truth and its wall time.
//
// One simulated detector (fixed seed, the model's defaults). The scan: 1000 pulses of 1000 mV per step, threshold
// 160 down to 0 by 1, so that every pixel's pulse edge (about 100 steps above its noise) and noise floor are both
// crossed. Truth: the model's mean gain and the relative spread of the per-pixel gains of the pulsed pixels.
//
// Reference, same run: the host calls alone that the scan's steps make (setDacs, one test-pulse acquisition and
// getFrame at each of the same thresholds, under the configuration the scan left), i.e. the model's frame cost
// times the number of frames.
//
// Usage: bench_gain_scan [REPEATS]   (default 3; the best of the repeats is reported)
// Prints "key value" lines for gain_scan.sh.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "jplugins/lib/trimlib/GainScan.h"
#include "jplugins/lib/trimlib/HostLink.h"
#include "sim/SimHost.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kSeed = 12345;
constexpr int kStart = 160, kEnd = 0, kStep = 1, kPulses = 1000, kHeightMv = 1000;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
    if (repeats <= 0) {
        std::fprintf(stderr, "usage: bench_gain_scan [REPEATS]\n");
        return 2;
    }
    sim::SimHost host(sim::detectorHostOptions(1, kSeed));
    std::int32_t device = -1;
    host.view().getFirstDevice(&device);
    trimlib::setHostTable(host.table());

    trimlib::GainScanParameters p;
    p.deviceId = device;
    p.pulseCount = kPulses;
    p.pulseHeight = kHeightMv;
    p.startThreshold = kStart;
    p.endThreshold = kEnd;
    p.thresholdStep = kStep;

    double best = 1e300, bestReference = 1e300;
    trimlib::GainScanResults results{};
    std::int32_t finished = 0;
    int frames = 0;
    for (int r = 0; r < repeats; ++r) {
        frames = 0;
        const auto t0 = Clock::now();
        const std::int32_t rc =
            trimlib::gainScan(p, results, [&](std::int32_t, std::int32_t stage, std::int32_t, std::int32_t count) {
                if (stage == trimlib::kGainThresholdSet) ++frames;
                if (stage == trimlib::kGainResults) finished = count;
                return 0;
            });
        best = std::min(best, seconds(Clock::now() - t0));
        if (rc != 0) {
            std::fprintf(stderr, "gain scan failed: %d\n", rc);
            return 1;
        }

        // The same frames through the host alone.
        const host::HostView api = host.view();
        std::array<std::uint16_t, 25> dacs{};
        api.getDacs(device, dacs.data(), 25, 0);
        std::vector<std::uint32_t> counts(65536);
        const double heights[2] = {kHeightMv / 1000.0, kHeightMv / 1000.0};
        const auto t1 = Clock::now();
        for (int t = kStart; t >= kEnd; t -= kStep) {
            dacs[0] = static_cast<std::uint16_t>(t);
            api.setDacs(device, dacs.data(), 25, 0);
            api.performTestPulseAcquisition(device, 1, heights, 1e-5, kPulses);
            api.getFrame(device, counts.data(), 65536);
        }
        bestReference = std::min(bestReference, seconds(Clock::now() - t1));
    }

    // Truth of the pulsed pixels under the configuration the scan left.
    const auto truth = host.truth(device);
    double sum = 0, squares = 0;
    int pulsed = 0;
    for (int i = 0; i < 65536; ++i) {
        if (!truth->counting(i) || !truth->pulsed(i)) continue;
        const double g = truth->gain(i);
        sum += g;
        squares += g * g;
        ++pulsed;
    }
    const double meanGain = truth->meanGain(true);
    const double pulsedMean = sum / pulsed;
    const double spread = 100.0 * std::sqrt(squares / pulsed - pulsedMean * pulsedMean) / pulsedMean;

    std::printf("frames %d\n", frames);
    std::printf("scan_wall_ms %.1f\n", best * 1e3);
    std::printf("reference_wall_ms %.1f\n", bestReference * 1e3);
    std::printf("gain %.4f\n", results[0]);
    std::printf("model_gain %.4f\n", meanGain);
    std::printf("gain_error_percent %+.3f\n", 100.0 * (results[0] / meanGain - 1.0));
    std::printf("edge_width_mv %.3f\n", results[1]);
    std::printf("spread_percent %.3f\n", results[2]);
    std::printf("model_spread_percent %.3f\n", spread);
    std::printf("finished %d\n", finished);
    std::printf("pulsed %d\n", pulsed);
    trimlib::setHostTable(nullptr);
    return 0;
}
