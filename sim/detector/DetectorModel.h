// One simulated detector's matrix side, as the simulated host's device operations reach it: the pixel
// configuration, the readout selection, acquisitions into the last frame, the digital test and sensed levels.
// The DAC values stay with the host's device (one store for the host API and telectl); every operation that needs
// them is handed chip 0's 25 values. Not thread-safe: the host calls it under its device lock.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "host/HostApi.h"
#include "sim/detector/DetectorTruth.h"
#include "sim/detector/FrameCounter.h"
#include "sim/detector/Illumination.h"
#include "sim/detector/ModelSettings.h"
#include "sim/detector/PixelMatrix.h"
#include "sim/detector/SensedLevels.h"

namespace sim::detector {

class DetectorModel {
public:
    explicit DetectorModel(const ModelSettings& settings);

    const ModelSettings& settings() const { return matrix_->settings(); }
    /// Another chip behind the same device: the matrix is drawn again from settings; the configuration, readout
    /// selection and frame numbering stay.
    void setSettings(const ModelSettings& settings);

    // ---- pixel configuration (131,072 bytes, two per pixel) -------------------------------------------
    const std::vector<std::uint8_t>& pixelConfig() const { return config_; }
    void setPixelConfig(const std::uint8_t* image);
    /// Every pixel counting, test pulses off, high gain, both trims at adjustment 0 with THRN off.
    void resetPixelConfig();
    static std::vector<std::uint8_t> resetImage();

    // ---- readout ----------------------------------------------------------------------------------------
    void setReadoutSettings(const host::ReadoutSettings& settings) { readout_ = settings; }
    const host::ReadoutSettings& readoutSettings() const { return readout_; }
    /// 0 THL, 1 THH: the discriminator whose counts a frame holds.
    int threshold() const { return readout_.thresholdSelect != 0 ? 1 : 0; }

    /// A noise acquisition of seconds at the thresholds in dacs, with the illumination's photons when
    /// illuminated; the frame replaces the last one.
    void acquire(const std::uint16_t* dacs, double seconds, bool illuminated = false);
    /// Pulses test pulses (heights in V: [0] seen by THL, [1] by THH) every period seconds, plus the noise (and
    /// photons) of that time.
    void acquireTestPulses(const std::uint16_t* dacs, const double* heights, double period, std::int32_t pulses,
                           bool illuminated = false);

    /// What shines on the matrix in illuminated acquisitions; kept when the chip is drawn again.
    const Illumination& illumination() const { return light_; }
    void setIllumination(const Illumination& light);
    bool hasFrame() const { return hasFrame_; }
    const std::vector<std::uint32_t>& frame() const { return frame_; }

    /// The digital test's result frame: non-zero exactly in the bad rows of the bad columns.
    std::vector<std::uint32_t> digitalTest() const;

    /// A level as the sensing circuit reads it (a little noise).
    double sense(double level) { return sensing_.read(level); }

    DetectorTruth truth(const std::uint16_t* dacs) const;
    std::shared_ptr<const PixelMatrix> matrix() const { return matrix_; }

private:
    Rng nextFrameRng();
    /// Dead pixels read 0, enabled hot pixels their count of seconds, whatever the counter drew.
    void applyDefects(double seconds);

    std::shared_ptr<const PixelMatrix> matrix_;
    std::vector<std::uint8_t> config_;
    host::ReadoutSettings readout_{};
    FrameCounter counter_;
    SensedLevels sensing_;
    Illumination light_;
    std::vector<std::uint32_t> frame_;
    bool hasFrame_ = false;
    std::uint64_t frameNumber_ = 0;
};

}  // namespace sim::detector
