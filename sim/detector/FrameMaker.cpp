#include "sim/detector/FrameMaker.h"

#include <algorithm>
#include <cmath>

#include "sim/detector/Random.h"

namespace sim::detector {

namespace {

/// Dead pixels read 0, enabled hot pixels their count of seconds, whatever the counter drew.
void applyDefects(const PixelMatrix& m, const std::vector<std::uint8_t>& config, double seconds,
                  std::vector<std::uint32_t>& frame) {
    for (int p : m.deadPixels()) frame[p] = 0;
    if (m.hotPixels().empty()) return;
    // A hot pixel's discriminator fires on its own at a steady rate: the count depends only on the exposure.
    // A product that should be whole (1e5 /s x 1000 x 10 us) comes out a hair above it in binary, and by how much
    // depends on the platform's floating point (x87 on 32-bit Windows): a hair is not one more count.
    const double exact = m.settings().hotRate * std::max(seconds, 0.0);
    const double expected = std::ceil(exact - exact * 1e-12);
    const auto count = static_cast<std::uint32_t>(std::min<double>(expected, m.settings().counterMax));
    for (int p : m.hotPixels()) frame[p] = (config[2 * p] & kCountEnable) ? count : 0u;
}

}  // namespace

std::vector<std::uint32_t> FrameMaker::count(const FrameInputs& in) {
    std::vector<std::uint32_t> frame(kPixels, 0);
    std::lock_guard lock(mutex_);
    if (in.matrix != matrix_ || in.config != config_) {
        counter_.invalidate();
        matrix_ = in.matrix;
        config_ = in.config;
    }
    if (in.light && in.light != light_) {
        counter_.setIllumination(*in.light);
        light_ = in.light;
    }
    // Frame n of a device draws from its own stream: the same calls give the same frames.
    Rng rng(hashOf(in.matrix->settings().seed, 0xF4A3E, in.number));
    const bool illuminated = in.light != nullptr;
    if (in.testPulses)
        counter_.countTestPulses(*in.matrix, *in.config, in.dacs.data(), in.threshold, in.heightVolts, in.period,
                                 in.pulses, rng, frame.data(), illuminated);
    else
        counter_.countNoise(*in.matrix, *in.config, in.dacs.data(), in.threshold, in.seconds, rng, frame.data(),
                            illuminated);
    applyDefects(*in.matrix, *in.config, in.seconds, frame);
    return frame;
}

}  // namespace sim::detector
