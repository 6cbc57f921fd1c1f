// Counting a frame apart from the model that ended it: the model hands out what a frame is counted from, and the
// counting (about a millisecond) runs wherever the frame is taken, outside the host's lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/detector/FrameCounter.h"
#include "sim/detector/Illumination.h"
#include "sim/detector/ModelSettings.h"
#include "sim/detector/PixelMatrix.h"

namespace sim::detector {

/// What one frame is counted from: the model's inputs as they were when its exposure ended, and its number in the
/// device's stream of frames. The inputs are shared and never change, so a holder may count it at any time.
struct FrameInputs {
    std::shared_ptr<const PixelMatrix> matrix;
    std::shared_ptr<const std::vector<std::uint8_t>> config;
    std::shared_ptr<const Illumination> light;  // null: taken in the dark
    std::array<std::uint16_t, kDacsPerChip> dacs{};
    int threshold = 0;
    std::uint64_t number = 0;
    double seconds = 0.0;  // the noise exposure (test pulses: pulses x period)
    bool testPulses = false;
    double heightVolts = 0.0;  // the pulses as the selected discriminator sees them
    double period = 0.0;
    std::int32_t pulses = 0;
};

/// Counts frames from their inputs, keeping the per-pixel work of the last inputs for the next frame (a sweep
/// changes only the threshold). One frame at a time: callers on other threads wait for each other here.
class FrameMaker {
public:
    std::vector<std::uint32_t> count(const FrameInputs& in);

private:
    std::mutex mutex_;
    FrameCounter counter_;
    // What counter_ was prepared for; held so that a new set of inputs never reuses their addresses.
    std::shared_ptr<const PixelMatrix> matrix_;
    std::shared_ptr<const std::vector<std::uint8_t>> config_;
    std::shared_ptr<const Illumination> light_;
};

}  // namespace sim::detector
