/*
 * Keeps the matrix, pixel configuration and illumination as shared immutable snapshots that are
 * replaced whole, never edited, so a frame's inputs can keep holding them after the model has
 * moved on. An acquisition only records those snapshots, chip 0's DACs, the selected threshold and
 * a numbered frame in the pending inputs. frame() later has maker_ count that pending record and
 * keeps the result. keepFrame accepts counts only for the frame still pending, so counts arriving
 * for an older number are dropped.
 */
#include "sim/detector/DetectorModel.h"

#include <algorithm>
#include <cmath>

#include "sim/detector/DigitalTest.h"

namespace sim::detector {

DetectorModel::DetectorModel(const ModelSettings& settings)
    : matrix_(std::make_shared<const PixelMatrix>(settings)),
      config_(std::make_shared<const std::vector<std::uint8_t>>(resetImage())),
      sensing_(settings.seed, settings.senseNoise),
      frame_(kPixels, 0) {}

void DetectorModel::setIllumination(const Illumination& light) {
    light_ = std::make_shared<const Illumination>(light);
}

std::vector<std::uint8_t> DetectorModel::resetImage() {
    std::vector<std::uint8_t> image(kConfigBytes);
    // Each pixel takes two bytes: index 2p holds the flag bits and THL trim, index 2p+1 holds the
    // THH trim.
    for (int p = 0; p < kPixels; ++p) {
        image[2 * p] = kCountEnable | kTestPulseOff | kHighGain | 0xF8;  // THL trim 31: adjustment 0, THRN off
        image[2 * p + 1] = 0x1F;                                         // THH trim 31
    }
    return image;
}

void DetectorModel::setPixelConfig(const std::uint8_t* image) {
    config_ = std::make_shared<const std::vector<std::uint8_t>>(image, image + kConfigBytes);
}

void DetectorModel::resetPixelConfig() {
    config_ = std::make_shared<const std::vector<std::uint8_t>>(resetImage());
}

void DetectorModel::setSettings(const ModelSettings& settings) {
    // Compared before matrix_ is replaced, since settings() reads the old values from it; with an
    // unchanged noise the sensing generator keeps its sequence instead of being reseeded.
    const bool senseNoiseChanged = settings.senseNoise != matrix_->settings().senseNoise;
    matrix_ = std::make_shared<const PixelMatrix>(settings);
    if (senseNoiseChanged) sensing_ = SensedLevels(settings.seed, settings.senseNoise);
}

FrameInputs& DetectorModel::endFrame(const std::uint16_t* dacs, bool illuminated) {
    // Emplacing replaces any earlier acquisition that was never counted, so only the latest one is
    // counted.
    FrameInputs& in = uncounted_.emplace();
    in.matrix = matrix_;
    in.config = config_;
    // A dark acquisition leaves light empty.
    if (illuminated) in.light = light_;
    std::copy_n(dacs, kDacsPerChip, in.dacs.begin());
    in.threshold = threshold();
    // keepFrame matches counts to the pending frame by this number.
    in.number = frameNumber_++;
    hasFrame_ = true;
    return in;
}

void DetectorModel::acquire(const std::uint16_t* dacs, double seconds, bool illuminated) {
    endFrame(dacs, illuminated).seconds = seconds;
}

void DetectorModel::acquireTestPulses(const std::uint16_t* dacs, const double* heights, double period,
                                      std::int32_t pulses, bool illuminated) {
    FrameInputs& in = endFrame(dacs, illuminated);
    in.testPulses = true;
    // heights is indexed by the selected threshold: 0 for THL, 1 for THH.
    in.heightVolts = heights[in.threshold];
    in.period = period;
    in.pulses = pulses;
    // Example: 1000 pulses every 0.001 s give 1 s of noise; a negative period or pulse count gives
    // 0 s.
    in.seconds = pulses > 0 ? pulses * std::max(period, 0.0) : 0.0;
}

const std::vector<std::uint32_t>& DetectorModel::frame() {
    if (uncounted_) keepFrame(uncounted_->number, maker_->count(*uncounted_));
    return frame_;
}

void DetectorModel::keepFrame(std::uint64_t number, std::vector<std::uint32_t> counts) {
    // Counts for a frame that a later acquisition has replaced, or that are already kept, change
    // nothing.
    if (!uncounted_ || uncounted_->number != number) return;
    frame_ = std::move(counts);
    uncounted_.reset();
}

std::vector<std::uint32_t> DetectorModel::digitalTest() const {
    return digitalTestResult(*matrix_);
}

DetectorTruth DetectorModel::truth(const std::uint16_t* dacs) const {
    std::array<std::uint16_t, kDacsPerChip> held{};
    std::copy_n(dacs, kDacsPerChip, held.begin());
    return DetectorTruth(matrix_, *config_, held, threshold());
}

}  // namespace sim::detector
