// The pixel matrix: every pixel's noise baselines, noise width, trim response and gain, drawn once from the
// model's settings and seed, and the arithmetic that turns a configuration and DACs into its true edge.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/detector/ModelSettings.h"

namespace sim::detector {

/// What is wrong with a pixel, as flags (0: nothing).
enum PixelDefect : std::uint8_t {
    kDead = 1,          // never counts
    kHot = 2,           // counts at the hot rate whatever the threshold
    kNoisy = 4,         // noise width times noisyFactor
    kInBadCluster = 8,  // noise means raised by the cluster's offset
};

class PixelMatrix {
public:
    explicit PixelMatrix(const ModelSettings& settings);

    const ModelSettings& settings() const { return settings_; }

    /// Noise mean of threshold (0 THL, 1 THH), untrimmed, threshold DAC units.
    double baseline(int pixel, int threshold) const { return baseline_[threshold][pixel]; }
    double noiseWidth(int pixel) const { return noiseWidth_[pixel]; }
    /// The lift of THRN on at THRN DAC code thrnDac.
    double thrnLift(int pixel, int thrnDac) const { return settings_.thrnLiftPerCode * thrnDac * thrnFactor_[pixel]; }
    /// How far one unit of adjustment lowers the edge at DAC pixel code dacPixel.
    double adjustStep(int pixel, int dacPixel) const {
        return settings_.adjustStepPerCode * dacPixel * adjustFactor_[pixel];
    }
    /// mV of test pulse per threshold step.
    double gain(int pixel, bool highGain) const {
        return settings_.gainMean * gainFactor_[pixel] * (highGain ? 1.0 : settings_.lowGainFactor);
    }
    double meanGain(bool highGain) const;

    /// The noise mean after the trim: baseline + THRN lift - adjustment x step.
    double trimmedBaseline(int pixel, int threshold, Trim trim, const std::uint16_t* dacs) const;
    /// Distance from the noise mean to the edge, in noise widths: where the expected count of the exposure equals
    /// its level. Negative when even the peak rate stays at or below the level (no edge).
    double edgeDistance(Exposure exposure) const;
    /// The true edge under that trim and DACs (chip 0's 25 values); NaN when the exposure never exceeds its level
    /// or the pixel is dead, +infinity for a hot pixel whose rate exceeds the level (it counts so at every
    /// threshold; one that does not never reaches the level: NaN).
    double edge(int pixel, int threshold, Trim trim, const std::uint16_t* dacs, Exposure exposure) const;

    bool inBadColumn(int pixel) const { return badRow_[pixel] != 0; }
    /// The pixels in the bad rows of bad columns, in index order.
    const std::vector<int>& badPixels() const { return badPixels_; }
    /// What a broken column's counter reads (non-zero), whatever the pixel did.
    std::uint32_t garbage(int pixel) const { return garbage_[pixel]; }

    /// PixelDefect flags of a pixel.
    std::uint8_t defects(int pixel) const { return defects_[pixel]; }
    bool dead(int pixel) const { return defects_[pixel] & kDead; }
    bool hot(int pixel) const { return defects_[pixel] & kHot; }
    /// The dead and the hot pixels, in index order.
    const std::vector<int>& deadPixels() const { return deadPixels_; }
    const std::vector<int>& hotPixels() const { return hotPixels_; }

private:
    /// Chooses the dead, hot and noisy pixels and the cluster's, and applies the widths and offsets they change.
    void markDefects();

    ModelSettings settings_;
    std::vector<float> baseline_[2];
    std::vector<float> noiseWidth_;
    std::vector<float> thrnFactor_;
    std::vector<float> adjustFactor_;
    std::vector<float> gainFactor_;
    std::vector<std::uint8_t> badRow_;
    std::vector<int> badPixels_;
    std::vector<std::uint32_t> garbage_;
    std::vector<std::uint8_t> defects_;
    std::vector<int> deadPixels_;
    std::vector<int> hotPixels_;
};

}  // namespace sim::detector
