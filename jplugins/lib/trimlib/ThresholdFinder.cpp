// The threshold finder and the analog DAC calibration that precedes every sweep.

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "jplugins/lib/trimlib/DacTuning.h"
#include "jplugins/lib/trimlib/Equalization.h"
#include "jplugins/lib/trimlib/PixelConfig.h"

namespace trimlib {

namespace {

std::int32_t percentOf(std::int32_t subGrid, std::int32_t start, std::int32_t thr, std::int32_t end, double factor) {
    const double p = static_cast<double>(subGrid) * (static_cast<double>(start) - thr - end) * factor;
    if (!std::isfinite(p)) return 0;
    if (p >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (p <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(p);
}

}  // namespace

std::int32_t Equalization::findThresholds(std::uint32_t* edges, std::int32_t start, std::int32_t end, std::int32_t step,
                                          std::int32_t spacing) {
    const host::HostView api = host();
    std::uint8_t* cfg = pixelConfig.get();
    if (spacing < 1) spacing = 1;

    const double b = (static_cast<double>(start) - end) * spacing * spacing;
    const double factor = b != 0 ? 99.0 / b : 0.0;

    // Pixels masked when the sweep begins (bad columns, masks of a loaded configuration) are never swept.
    std::vector<std::uint8_t> excluded(kPixels);
    for (int i = 0; i < kPixels; ++i) {
        edges[i] = kNoEdge;
        excluded[i] = (cfg[2 * i] & pixel::kCountEnable) == 0;
    }

    tuneDacAnalog(kDac22, dac22Level, 1.5, 1.5);
    tuneDacToLevel(kDac21, dac21Level, 256);
    tuneDacToLevel(kDac19, dac19Level, 256);

    std::vector<std::uint32_t> frame(kPixels);
    std::int32_t active = 0;
    bool stop = false;
    for (std::int32_t j = 0; j < spacing && !stop; ++j) {
        for (std::int32_t k = 0; k < spacing && !stop; ++k) {
            const std::int32_t t = k + spacing * j + 1;
            active = 0;
            std::int32_t masked = 0;
            for (int i = 0; i < kPixels; ++i) {
                std::uint8_t f = cfg[2 * i];
                f = static_cast<std::uint8_t>((f & ~pixel::kCountEnable) | pixel::kTestPulseOff);
                const int row = i / kMatrixSide, col = i % kMatrixSide;
                if (row % spacing == j && col % spacing == k && !excluded[i]) {
                    f |= pixel::kCountEnable;
                    ++active;
                    if (useTP) f &= static_cast<std::uint8_t>(~pixel::kTestPulseOff);
                }
                cfg[2 * i] = f;
            }
            if (api.setPixelConfig(deviceId, cfg, kPixelConfigBytes, 0) != 0) {
                logAndReset("Error settings PixCfg");
                return -1;
            }

            for (std::int32_t thr = start; thr >= end; thr += step) {
                dacs[thresholdSelect == 1 ? kDacThh : kDacThl] = static_cast<std::uint16_t>(thr);
                if (api.setDacs(deviceId, dacs.data(), kDacCount, 0) != 0) {
                    logAndReset("Error settings DACs");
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
                for (int c = 0; c < kMatrixSide; ++c) {
                    if (!badColumns[static_cast<std::size_t>(c)]) continue;
                    for (int r = 0; r < kMatrixSide; ++r) frame[static_cast<std::size_t>(r * kMatrixSide + c)] = 0;
                }
                const std::int32_t percent = percentOf(t, start, thr, end, factor);
                reportFinderProgress(t, thr, active, percent);

                // The first step (thr == start) records no edge: a pixel already responding there has its
                // edge above the sweep.
                const bool recording = thr < start;
                const std::uint32_t level =
                    useTP ? static_cast<std::uint32_t>(tpCount) / 2 : static_cast<std::uint32_t>(thresholdLevel);
                const auto thrValue = static_cast<std::uint32_t>(thr);
                const std::uint32_t* counts = frame.data();
                const std::uint8_t* skip = excluded.data();
                std::int32_t found = 0, newlyMasked = 0;
                if (recording) {
                    for (int i = 0; i < kPixels; ++i) {
                        const bool responds = useTP ? counts[i] >= level : counts[i] > level;
                        if (!skip[i] && responds && edges[i] == kNoEdge) {
                            edges[i] = thrValue;
                            ++found;
                        }
                    }
                }
                // A pixel that has found its edge stops counting.
                for (int i = 0; i < kPixels; ++i) {
                    std::uint8_t& f = cfg[2 * i];
                    const bool stopCounting = (f & pixel::kCountEnable) && edges[i] < kNoEdge;
                    newlyMasked += stopCounting;
                    f = static_cast<std::uint8_t>(f & ~(stopCounting ? pixel::kCountEnable : 0));
                }
                if (useTP) {
                    masked += found + newlyMasked;
                } else {
                    active -= found;
                    masked += newlyMasked;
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
    reportFinderProgress(spacing * spacing, end, active, 100);
    return 0;
}

void Equalization::tuneDacToLevel(std::int32_t dacIndex, double& level, std::int32_t range) {
    trimlib::tuneDacToLevel(host(), deviceId, dacs.data(), dacIndex, level, range);
}

void Equalization::tuneDacAnalog(std::int32_t dacIndex, double& level, double range, double limit) {
    trimlib::tuneDacAnalog(host(), deviceId, dacIndex, level, range, limit);
}

}  // namespace trimlib
