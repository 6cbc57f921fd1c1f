#include "sim/detector/DetectorModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/detector/DigitalTest.h"
#include "sim/detector/Random.h"

namespace sim::detector {

DetectorModel::DetectorModel(const ModelSettings& settings)
    : matrix_(std::make_shared<const PixelMatrix>(settings)),
      config_(resetImage()),
      sensing_(settings.seed, settings.senseNoise),
      frame_(kPixels, 0) {
    counter_.setIllumination(light_);
}

void DetectorModel::setIllumination(const Illumination& light) {
    light_ = light;
    counter_.setIllumination(light_);
}

std::vector<std::uint8_t> DetectorModel::resetImage() {
    std::vector<std::uint8_t> image(kConfigBytes);
    for (int p = 0; p < kPixels; ++p) {
        image[2 * p] = kCountEnable | kTestPulseOff | kHighGain | 0xF8;  // THL trim 31: adjustment 0, THRN off
        image[2 * p + 1] = 0x1F;                                         // THH trim 31
    }
    return image;
}

void DetectorModel::setPixelConfig(const std::uint8_t* image) {
    std::memcpy(config_.data(), image, config_.size());
    counter_.invalidate();
}

void DetectorModel::resetPixelConfig() {
    config_ = resetImage();
    counter_.invalidate();
}

void DetectorModel::setSettings(const ModelSettings& settings) {
    const bool senseNoiseChanged = settings.senseNoise != matrix_->settings().senseNoise;
    matrix_ = std::make_shared<const PixelMatrix>(settings);
    if (senseNoiseChanged) sensing_ = SensedLevels(settings.seed, settings.senseNoise);
    counter_.invalidate();
}

Rng DetectorModel::nextFrameRng() {
    return Rng(hashOf(settings().seed, 0xF4A3E, frameNumber_++));
}

void DetectorModel::acquire(const std::uint16_t* dacs, double seconds, bool illuminated) {
    Rng rng = nextFrameRng();
    counter_.countNoise(*matrix_, config_, dacs, threshold(), seconds, rng, frame_.data(), illuminated);
    applyDefects(seconds);
    hasFrame_ = true;
}

void DetectorModel::acquireTestPulses(const std::uint16_t* dacs, const double* heights, double period,
                                      std::int32_t pulses, bool illuminated) {
    Rng rng = nextFrameRng();
    const int t = threshold();
    counter_.countTestPulses(*matrix_, config_, dacs, t, heights[t], period, pulses, rng, frame_.data(), illuminated);
    applyDefects(pulses > 0 ? pulses * std::max(period, 0.0) : 0.0);
    hasFrame_ = true;
}

void DetectorModel::applyDefects(double seconds) {
    const PixelMatrix& m = *matrix_;
    for (int p : m.deadPixels()) frame_[p] = 0;
    if (m.hotPixels().empty()) return;
    // A hot pixel's discriminator fires on its own at a steady rate: the count depends only on the exposure.
    const double expected = std::ceil(m.settings().hotRate * std::max(seconds, 0.0));
    const auto count = static_cast<std::uint32_t>(std::min<double>(expected, m.settings().counterMax));
    for (int p : m.hotPixels()) frame_[p] = (config_[2 * p] & kCountEnable) ? count : 0u;
}

std::vector<std::uint32_t> DetectorModel::digitalTest() const {
    return digitalTestResult(*matrix_);
}

DetectorTruth DetectorModel::truth(const std::uint16_t* dacs) const {
    std::array<std::uint16_t, kDacsPerChip> held{};
    std::copy_n(dacs, kDacsPerChip, held.begin());
    return DetectorTruth(matrix_, config_, held, threshold());
}

}  // namespace sim::detector
