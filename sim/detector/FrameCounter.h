// Noise and test-pulse counting: one frame of 65,536 counters from the pixels' trimmed noise means.
//
// Noise: a Gaussian noise of width s around the trimmed mean b crosses a threshold t at the rate
// peak x exp(-(t - b)^2 / 2 s^2) (Rice); the counter sees Poisson counts of that rate over the exposure. Far below
// the mean the discriminator stays high and counts nothing, far above it the noise never reaches the threshold.
// Test pulses: a pulse of A threshold steps (height / gain) counts when the discriminator was low before it
// (Phi((t - b) / s)) and the pulse lifts the signal above t (Phi((b + A - t) / s)); binomial over the pulses.
// Photons: a photon of energy E (steps at the mean high gain) is such a pulse of E x gainMean mV; photons arrive
// as a Poisson stream, so an illuminated pixel's count is one Poisson draw of its noise and photon means together.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/detector/Illumination.h"
#include "sim/detector/ModelSettings.h"
#include "sim/detector/PixelMatrix.h"
#include "sim/detector/Random.h"

namespace sim::detector {

class FrameCounter {
public:
    /// Noise counts of seconds at the selected threshold into out (65,536 entries), with the photons of the
    /// illumination when illuminated.
    void countNoise(const PixelMatrix& matrix, const std::vector<std::uint8_t>& config, const std::uint16_t* dacs,
                    int threshold, double seconds, Rng& rng, std::uint32_t* out, bool illuminated = false);
    /// Test-pulse counts (pulsed, counting pixels) plus the noise (and photons) of pulses x period seconds.
    void countTestPulses(const PixelMatrix& matrix, const std::vector<std::uint8_t>& config, const std::uint16_t* dacs,
                         int threshold, double heightVolts, double period, std::int32_t pulses, Rng& rng,
                         std::uint32_t* out, bool illuminated = false);

    /// What shines on the matrix in illuminated frames.
    void setIllumination(const Illumination& light);

    /// The configuration changed: the trimmed means are computed again before the next frame.
    void invalidate() { valid_ = false; }

private:
    /// Refreshes the per-pixel trimmed means (and widths, gains) when the configuration, the threshold or the trim DACs
    /// changed since the last frame (a sweep changes only the threshold DAC, so most frames reuse them).
    void prepare(const PixelMatrix& matrix, const std::vector<std::uint8_t>& config, const std::uint16_t* dacs,
                 int threshold);

    std::vector<float> mean_;        // trimmed noise mean
    std::vector<float> halfInvVar_;  // 1 / (2 s^2)
    std::vector<float> invWidth_;    // 1 / s
    std::vector<float> invGain_;     // steps per mV under the pixel's highGain bit
    std::vector<float> counting_;    // 1 where countEnable is set, else 0
    std::vector<float> pulsed_;      // 1 where the pixel counts and receives test pulses, else 0
    // Per block of pixels: the range of the trimmed means, the narrowest noise's 1 / (2 s^2) and whether any
    // pixel is pulsed, so that a frame passes over the blocks far from the threshold without looking inside.
    std::vector<float> blockMinMean_, blockMaxMean_, blockMinHalfInvVar_;
    // Per block, for the photons: the widest noise, the range of steps per mV and the largest photon rate.
    std::vector<float> blockMaxWidth_, blockMinInvGain_, blockMaxInvGain_, blockPhotonMax_;
    std::vector<float> photonRate_;  // photons per second per pixel
    double photonEnergy_ = 0.0;      // steps at the mean high gain
    bool lit_ = false;               // some pixel receives photons
    std::vector<std::uint8_t> blockPulsed_;
    std::vector<float> scratch_;  // expected counts or pulse probabilities of the frame being drawn
    std::vector<int> lists_;      // pixel indices sorted by the kind of draw they need
    /// Counts of the Poisson draws held in poissonMeans_ and poissonUniforms_ (the first n) into poissonCounts_.
    void countPoisson(int n);

    std::vector<double> poissonMeans_, poissonUniforms_;  // the Poisson draws of a frame, in drawing order
    std::vector<std::uint32_t> poissonCounts_;
    bool valid_ = false;
    int threshold_ = -1;
    std::uint16_t thrnDac_ = 0, pixelDac_ = 0;
};

}  // namespace sim::detector
