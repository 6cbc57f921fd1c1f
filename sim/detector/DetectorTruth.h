// Ground truth of one simulated detector, for tests: a snapshot of the configuration, DACs and readout selection the
// device held when it was taken, over the device's (immutable) pixel matrix.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/detector/ModelSettings.h"
#include "sim/detector/PixelMatrix.h"

namespace sim::detector {

class DetectorTruth {
public:
    DetectorTruth(std::shared_ptr<const PixelMatrix> matrix, std::vector<std::uint8_t> config,
                  std::array<std::uint16_t, kDacsPerChip> dacs, int threshold);

    /// The threshold the readout settings select (0 THL, 1 THH); the default of the queries below.
    int threshold() const { return threshold_; }
    const std::array<std::uint16_t, kDacsPerChip>& dacs() const { return dacs_; }
    const std::vector<std::uint8_t>& config() const { return config_; }

    /// The trim the held configuration gives the pixel for that threshold.
    Trim heldTrim(int pixel, int threshold) const;
    Trim heldTrim(int pixel) const { return heldTrim(pixel, threshold_); }
    bool counting(int pixel) const { return config_[2 * pixel] & kCountEnable; }
    bool pulsed(int pixel) const { return !(config_[2 * pixel] & kTestPulseOff); }
    bool highGain(int pixel) const { return config_[2 * pixel] & kHighGain; }

    /// True noise edge (threshold DAC units, real-valued) under the held configuration and DACs: the threshold at
    /// which the exposure's expected noise count equals its level. A downward sweep with "count > level" first
    /// marks the pixel within one step below it. NaN when the exposure never reaches the level or the pixel is
    /// dead, +infinity for a hot pixel (NaN when its rate stays at or below the level). The mask is not taken into
    /// account (a masked pixel has an edge; it just does not count).
    double edge(int pixel, Exposure exposure = {}) const;
    /// The same under a trim the caller names for the selected threshold, other DACs as held.
    double edge(int pixel, Trim trim, Exposure exposure = {}) const;
    double edge(int pixel, int threshold, Trim trim, Exposure exposure) const;
    /// edge() of every pixel, index row x 256 + column.
    std::vector<double> edges(Exposure exposure = {}) const;

    /// Untrimmed noise mean of the selected (or named) threshold.
    double baseline(int pixel) const { return matrix_->baseline(pixel, threshold_); }
    double baseline(int pixel, int threshold) const { return matrix_->baseline(pixel, threshold); }
    double noiseWidth(int pixel) const { return matrix_->noiseWidth(pixel); }
    /// THRN lift and adjustment step at the held DACs 13 and 14.
    double thrnLift(int pixel) const { return matrix_->thrnLift(pixel, dacs_[kDacThrn]); }
    double adjustStep(int pixel) const { return matrix_->adjustStep(pixel, dacs_[kDacPixel]); }

    /// mV per threshold step under the pixel's held highGain bit, or the one named.
    double gain(int pixel) const { return matrix_->gain(pixel, highGain(pixel)); }
    double gain(int pixel, bool highGainMode) const { return matrix_->gain(pixel, highGainMode); }
    double meanGain(bool highGainMode = true) const { return matrix_->meanGain(highGainMode); }
    /// Threshold at which half of the test pulses of that height (V) are counted, under the held configuration.
    double pulseEdge(int pixel, double heightVolts) const;

    /// PixelDefect flags of a pixel: dead (counts nothing; edge NaN), hot (counts at every threshold while enabled;
    /// edge +infinity), noisy (its noise width is the wider one noiseWidth gives), in the bad cluster (its
    /// baselines carry the cluster's offset).
    std::uint8_t defects(int pixel) const { return matrix_->defects(pixel); }
    bool dead(int pixel) const { return matrix_->dead(pixel); }
    bool hot(int pixel) const { return matrix_->hot(pixel); }
    bool noisy(int pixel) const { return matrix_->defects(pixel) & kNoisy; }
    bool inBadCluster(int pixel) const { return matrix_->defects(pixel) & kInBadCluster; }

    /// The rows of bad columns read garbage and fail the digital test.
    bool inBadColumn(int pixel) const { return matrix_->inBadColumn(pixel); }
    std::vector<int> badColumns() const;

    const PixelMatrix& matrix() const { return *matrix_; }

private:
    std::shared_ptr<const PixelMatrix> matrix_;
    std::vector<std::uint8_t> config_;
    std::array<std::uint16_t, kDacsPerChip> dacs_;
    int threshold_;
};

}  // namespace sim::detector
