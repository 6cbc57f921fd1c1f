// The threshold finder and the analog DAC calibration that precedes every sweep.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "jplugins/lib/trimlib/DacTuning.h"
#include "jplugins/lib/trimlib/Equalization.h"
#include "jplugins/lib/trimlib/PixelConfig.h"

// The per-pixel passes also get an AVX2 version where the loader can pick one at run time (x86-64 ELF); the
// baseline build stays portable. Sanitizer runtimes are not ready when the loader resolves the choice.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define TRIMLIB_PIXEL_PASS __attribute__((target_clones("avx2", "default")))
#else
#define TRIMLIB_PIXEL_PASS
#endif

namespace trimlib {

namespace {

std::int32_t percentOf(std::int32_t subGrid, std::int32_t start, std::int32_t thr, std::int32_t end, double factor) {
    const double p = static_cast<double>(subGrid) * (static_cast<double>(start) - thr - end) * factor;
    if (!std::isfinite(p)) return 0;
    if (p >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (p <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(p);
}

// A sub-grid number, saturating like the square of a large spacing (no sub-grid beyond the matrix holds pixels).
std::int32_t subGridNumber(std::int64_t number) {
    return static_cast<std::int32_t>(std::min<std::int64_t>(number, std::numeric_limits<std::int32_t>::max()));
}

struct PassResult {
    std::int32_t found = 0;    // edges recorded
    std::int32_t stopped = 0;  // pixels whose countEnable was cleared
};

// A pixel that has found its edge stops counting. Run at the first step of every sub-grid, after the sub-grid's
// own pixels were enabled; later steps keep this true themselves (only a newly recorded edge can change it).
TRIMLIB_PIXEL_PASS PassResult stopPass(const std::uint32_t* edges, std::uint8_t* cfg) {
    std::uint32_t stopped = 0;
    for (int i = 0; i < kPixels; ++i) {
        const std::uint8_t f = cfg[2 * i];
        const auto stop = static_cast<std::uint8_t>(f & (edges[i] < kNoEdge));
        cfg[2 * i] = static_cast<std::uint8_t>(f & ~stop);
        stopped += stop;
    }
    return {0, static_cast<std::int32_t>(stopped)};
}

// Records the edge of every pending pixel (not excluded, no edge yet) that responds at this threshold, and stops
// it counting. Most steps find few pixels: a block where none responds costs the reading of its counts.
template <bool kPulses>
TRIMLIB_PIXEL_PASS PassResult recordPass(const std::uint32_t* counts, std::uint8_t* pending, std::uint32_t* edges,
                                         std::uint8_t* cfg, std::uint32_t level, std::int32_t thr) {
    constexpr int kBlock = 128;
    PassResult r;
    for (int b = 0; b < kPixels; b += kBlock) {
        // Far from the edges no pixel responds: the block's largest count, one unsigned maximum per pixel in
        // 32-bit lanes, decides.
        std::uint32_t most = 0;
        for (int j = 0; j < kBlock; ++j) most = std::max(most, counts[b + j]);
        if (kPulses ? most < level : most <= level) continue;
        std::uint8_t any = 0;
        for (int j = 0; j < kBlock; ++j) {
            const std::uint8_t responds = kPulses ? counts[b + j] >= level : counts[b + j] > level;
            any |= static_cast<std::uint8_t>(responds & pending[b + j]);
        }
        if (any == 0) continue;
        // In the steps near the edges most blocks hold a few responding pixels: no branch per pixel.
        std::uint32_t found = 0, stopped = 0;
        for (int i = b; i < b + kBlock; ++i) {
            const std::uint8_t responds = kPulses ? counts[i] >= level : counts[i] > level;
            const auto hit = static_cast<std::uint8_t>(responds & pending[i]);
            pending[i] = static_cast<std::uint8_t>(pending[i] & ~hit);
            edges[i] = hit ? static_cast<std::uint32_t>(thr) : edges[i];
            found += hit;
            const std::uint8_t f = cfg[2 * i];
            const auto stop = static_cast<std::uint8_t>(f & hit);  // countEnable is bit 0
            cfg[2 * i] = static_cast<std::uint8_t>(f & ~stop);
            stopped += stop;
        }
        r.found += static_cast<std::int32_t>(found);
        r.stopped += static_cast<std::int32_t>(stopped);
    }
    return r;
}

}  // namespace

std::int32_t Equalization::findThresholds(std::uint32_t* edges, std::int32_t start, std::int32_t end, std::int32_t step,
                                          std::int32_t spacing, FirstStep firstStep) {
    const host::HostView api = host();
    std::uint8_t* cfg = pixelConfig.get();
    if (spacing < 1) spacing = 1;

    const double b = (static_cast<double>(start) - end) * spacing * spacing;
    const double factor = b != 0 ? 99.0 / b : 0.0;

    // Pixels masked when the sweep begins (bad columns, masks of a loaded configuration) are never swept.
    std::vector<std::uint8_t> excluded(kPixels);
    std::vector<std::uint8_t> pending(kPixels);  // not excluded and no edge yet
    for (int i = 0; i < kPixels; ++i) {
        edges[i] = kNoEdge;
        excluded[i] = !pixel::counting(cfg, i);
        pending[i] = !excluded[i];
    }

    // A calibration the device did not follow fails the sweep.
    if (const char* calibration = calibrateAnalogDacs(api, deviceId, dacs.data(), dac22Level, dac21Level, dac19Level)) {
        logAndReset(calibration);
        return -1;
    }

    std::vector<std::uint32_t> frame(kPixels);
    std::int32_t active = 0;
    bool stop = false;
    for (std::int32_t j = 0; j < spacing && !stop; ++j) {
        for (std::int32_t k = 0; k < spacing && !stop; ++k) {
            const std::int32_t t = subGridNumber(k + static_cast<std::int64_t>(spacing) * j + 1);
            active = 0;
            std::int32_t masked = 0;
            // Which rows and columns hold the sub-grid, once: a division per pixel would cost more than a step.
            std::array<std::uint8_t, kMatrixSide> inColumns{};
            for (int c = 0; c < kMatrixSide; ++c) inColumns[static_cast<std::size_t>(c)] = c % spacing == k;
            for (int row = 0; row < kMatrixSide; ++row) {
                const bool inRow = row % spacing == j;
                for (int col = 0; col < kMatrixSide; ++col) {
                    const int i = row * kMatrixSide + col;
                    std::uint8_t f = cfg[2 * i];
                    f = static_cast<std::uint8_t>((f & ~pixel::kCountEnable) | pixel::kTestPulseOff);
                    if (inRow && inColumns[static_cast<std::size_t>(col)] && !excluded[static_cast<std::size_t>(i)]) {
                        f |= pixel::kCountEnable;
                        ++active;
                        if (useTP) f &= static_cast<std::uint8_t>(~pixel::kTestPulseOff);
                    }
                    cfg[2 * i] = f;
                }
            }
            if (api.setPixelConfig(deviceId, cfg, kPixelConfigBytes, 0) != 0) {
                logAndReset("Error settings PixCfg");
                return -1;
            }

            for (std::int32_t thr = start; thr >= end; thr += step) {
                dacs[thresholdSelect == 1 ? kDacThh : kDacThl] = static_cast<std::uint16_t>(thr);
                if (api.setDacs(deviceId, dacs.data(), kDacCount, 0) != 0) {
                    logAndReset(kSetDacsFailed);
                    return -1;
                }
                sendReadoutSettings();
                if (useTP) {
                    if (api.performTestPulseAcquisition(deviceId, 1, &tpHeight1, tpPeriod, tpCount) != 0) {
                        logAndReset("Error performing TP acquisition");
                        return -1;
                    }
                } else if (api.performAcquisition(deviceId, 1, acqTime) != 0) {
                    logAndReset("Error performing acquisition");
                    return -1;
                }
                if (api.getFrame(deviceId, frame.data(), kPixels) != 0) {
                    logAndReset("Error getting frame");
                    return -1;
                }
                zeroBadColumns(frame.data(), badColumns);
                const std::int32_t percent = percentOf(t, start, thr, end, factor);
                reportFinderProgress(t, thr, active, percent);

                // The first step (thr == start) records no edge: a pixel already responding there has its
                // edge above the sweep; from the top of the range it is marked as such, otherwise it stays
                // pending and gets the next step's threshold. A sweep from above 511 passes the mark of "no
                // edge" itself: a pixel responding there stays pending too.
                const bool above = thr == start && firstStep == FirstStep::AboveSweep;
                const bool recording = above || (thr < start && thr != static_cast<std::int32_t>(kNoEdge));
                const std::int32_t mark = above ? static_cast<std::int32_t>(kAboveSweep) : thr;
                const std::uint32_t level =
                    useTP ? static_cast<std::uint32_t>(tpCount) / 2 : static_cast<std::uint32_t>(thresholdLevel);
                const PassResult pass = !recording ? stopPass(edges, cfg)
                                        : useTP
                                            ? recordPass<true>(frame.data(), pending.data(), edges, cfg, level, mark)
                                            : recordPass<false>(frame.data(), pending.data(), edges, cfg, level, mark);
                if (useTP) {
                    masked += pass.found + pass.stopped;
                } else {
                    active -= pass.found;
                    masked += pass.stopped;
                }

                if (masked > 4096 && acqMode == 1) {
                    // In charge summing mode a masked pixel's neighbours must stop seeing its charge.
                    if (api.setPixelConfig(deviceId, cfg, kPixelConfigBytes, 0) != 0) {
                        logAndReset("Error settings PixCfg");
                        return -1;
                    }
                    masked = 0;
                }
                reportFinderProgress(t, thr, active, percent);
                if (aborted()) {
                    stop = true;
                    break;
                }
                if (step >= 0) break;  // a sweep must go down; anything else is one step
            }
        }
    }

    for (int i = 0; i < kPixels; ++i) {
        if (!excluded[i]) cfg[2 * i] |= pixel::kCountEnable;
        // An edge found only at the last threshold counts as none.
        if (edges[i] == static_cast<std::uint32_t>(end)) edges[i] = kNoEdge;
    }
    reportFinderProgress(subGridNumber(static_cast<std::int64_t>(spacing) * spacing), end, active, 100);
    return 0;
}

const char* Equalization::tuneDacToLevel(std::int32_t dacIndex, double& level, std::int32_t range) {
    return trimlib::tuneDacToLevel(host(), deviceId, dacs.data(), dacIndex, level, range);
}

const char* Equalization::tuneDacAnalog(std::int32_t dacIndex, double& level, double range, double limit) {
    return trimlib::tuneDacAnalog(host(), deviceId, dacIndex, level, range, limit);
}

}  // namespace trimlib
