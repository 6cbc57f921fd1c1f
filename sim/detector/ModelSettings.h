// The knobs of the simulated pixel matrix and their defaults (documented with the model in README.md).
#pragma once

#include <cstdint>
#include <vector>

#include "host/HostApi.h"

namespace sim::detector {

inline constexpr int kColumns = 256;
inline constexpr int kRows = 256;
inline constexpr int kPixels = host::kPixels;  // index row x 256 + column
inline constexpr int kConfigBytes = host::kPixelConfigBytes;
inline constexpr int kDacsPerChip = 25;

// DAC indices (host order) whose roles the model knows.
inline constexpr int kDacThl = 0;     // low threshold, trim bits in byte 0
inline constexpr int kDacThh = 1;     // high threshold, trim bits in byte 1
inline constexpr int kDacThrn = 13;   // size of the THRN lift
inline constexpr int kDacPixel = 14;  // size of one adjustment step
inline constexpr int kDacVcas = 19;   // sensed; tuned by code
inline constexpr int kDacVfbk = 21;   // sensed; tuned by code
inline constexpr int kDacTpRef = 22;  // set by level (setDacAnalog) and sensed

/// Rows firstRow..lastRow of a column whose readout is broken: the digital test reports them and their counters
/// read garbage.
struct BadColumn {
    int column = 0;
    int firstRow = 0;
    int lastRow = kRows - 1;
};

/// Per-threshold noise baselines: the noise mean of every pixel, on the threshold DAC scale, before any trim.
struct BaselineSettings {
    double mean = 7.8;
    double spread = 2.5;  // Gaussian, cut at +-3 spreads so every edge stays on the scale
};

/// A round patch of pixels (a sensor defect with a high leakage current) whose noise means sit offset above the
/// others, beyond what the trims reach; the digital test does not see it.
struct BadCluster {
    int row = 128;
    int column = 128;
    int radius = -1;      // pixels within this distance of the centre; negative: no cluster
    double offset = 0.0;  // added to both noise baselines, threshold DAC units
};

struct ModelSettings {
    std::uint64_t seed = 1;

    BaselineSettings thl{7.8, 2.5};
    BaselineSettings thh{8.4, 2.5};

    double noiseWidthMean = 0.8;     // Gaussian noise width, threshold DAC units
    double noiseWidthSpread = 0.08;  // absolute, per pixel
    double peakNoiseRate = 1.0e6;    // crossings per second when the threshold sits on the baseline

    double thrnLiftPerCode = 0.25;     // THRN on lifts the edge by this x DAC 13
    double adjustStepPerCode = 0.025;  // each adjustment unit lowers the edge by this x DAC 14
    double trimNonUniformity = 0.03;   // relative per-pixel spread of both

    double gainMean = 10.0;      // mV of test pulse per threshold step, high gain
    double gainSpread = 0.03;    // relative per-pixel spread
    double lowGainFactor = 2.0;  // highGain bit 0: this many more mV per step

    std::uint32_t counterMax = (1u << 24) - 1;  // counters saturate here

    std::vector<BadColumn> badColumns = {{45, 0, kRows - 1}, {203, 117, kRows - 1}};

    double senseNoise = 0.0005;  // V, Gaussian, cut at +-3 widths

    // Defects, each pixel chosen from a stream of its own (none by default; never in the rows of a bad column).
    double noisyFraction = 0.0;  // pixels whose noise width is noisyFactor times their drawn width
    double noisyFactor = 3.0;
    double deadFraction = 0.0;  // pixels that never count
    double hotFraction = 0.0;   // pixels that count at hotRate whatever the threshold (while enabled)
    double hotRate = 1.0e5;     // counts per second of a hot pixel
    BadCluster badCluster;

    /// Acquisitions take their exposure in real time instead of returning at once.
    bool realTime = false;
};

/// The exposure the truth's edges refer to unless a caller names another: the equalization's noise acquisition.
struct Exposure {
    double seconds = 0.5;
    std::uint32_t level = 10;  // an edge is where the expected count equals this
};

/// The trim of one threshold as the equalization names it: adjustment 0..15 and the THRN bit.
struct Trim {
    int adjustment = 0;
    bool thrnOn = false;
};

// Pixel configuration bits (two bytes per pixel, all trim bits active-low).
inline constexpr std::uint8_t kCountEnable = 0x01;
inline constexpr std::uint8_t kTestPulseOff = 0x02;
inline constexpr std::uint8_t kHighGain = 0x04;

/// The five stored trim bits of threshold (0 THL, 1 THH) of a pixel's two configuration bytes.
inline unsigned trimField(std::uint8_t byte0, std::uint8_t byte1, int threshold) {
    return threshold == 0 ? (byte0 >> 3) & 0x1F : byte1 & 0x1F;
}
inline Trim decodeTrim(unsigned field) {
    return Trim{static_cast<int>((field ^ 31u) & 15u), (field & 0x10u) == 0};
}
inline unsigned encodeTrim(Trim trim) {
    return ((static_cast<unsigned>(trim.adjustment) ^ 31u) & 15u) | (trim.thrnOn ? 0u : 0x10u);
}

}  // namespace sim::detector
