#include "jplugins/lib/trimlib/GainScan.h"

#include <cmath>
#include <string>
#include <vector>

#include "jplugins/lib/trimlib/DacTuning.h"
#include "jplugins/lib/trimlib/EdgeStats.h"
#include "jplugins/lib/trimlib/HostLink.h"
#include "jplugins/lib/trimlib/PixelConfig.h"

namespace trimlib {

namespace {

// Held in single precision, as the widths it divides.
constexpr float kEdgeWidthDivisor = 2.6f;
// The pulsed grid: every fourth row from row 1, every fourth column from column 0.
constexpr int kGridPitch = 4;
constexpr int kGridFirstRow = 1;

enum Phase : std::uint8_t {
    kAbovePulses = 0,    // waiting for a step without counts
    kSilent = 1,         // counted nothing; waiting for 10 % of the pulses
    kRising = 2,         // 10 % reached; waiting for 90 %
    kPulsesSeen = 3,     // pulse edge known; waiting for 250 % (noise)
    kInNoise = 4,        // counting noise; waiting to fall below 250 %
    kNoiseEdgeSeen = 5,  // noise edge known
    kFinished = 6,
};

// floor(a / b) for b > 0, also for negative a: the count levels are the percentages "rounded down", computed
// exactly instead of through a binary fraction such as 0.1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

class Scan {
public:
    Scan(const GainScanParameters& p, const GainProgress& progress)
        : p_(p),
          progress_(progress),
          api_(hostApi()),
          counts_(kPixels, 0),
          config_(kPixelConfigBytes, 0),
          phase_(kPixels, kAbovePulses),
          level10_(kPixels, 0),
          level250_(kPixels, 0),
          pulseEdge_(kPixels, 0.0f),
          noiseEdge_(kPixels, 0.0f),
          edgeWidth_(kPixels, 0.0f) {}

    std::int32_t run(GainScanResults& results) {
        if (!sendSettings(p_.useSecondThreshold)) return -1;  // nothing to reset: the device did not take them
        if (stopAt(kGainSettingsSent, 0, 0) || stopAt(kGainBeforeDigitalTest, 0, 0)) return stop();

        if (api_.performDigitalTest(p_.deviceId, &digitalValue_, &frameId_) != 0) return fail("Digital test failed");
        std::int32_t byteSize = kPixels * static_cast<std::int32_t>(sizeof(std::uint32_t));
        if (api_.readFrameData(frameId_, counts_.data(), &byteSize, host::kDigitalTestDataType) != 0)
            return fail("Reading result frame of digital test failed.");

        if (api_.resetPixelConfig(p_.deviceId, 0) != 0) return fail("Error resetting pixel configuration");
        if (api_.getPixelConfig(p_.deviceId, config_.data(), kPixelConfigBytes, 0) != 0)
            return fail("Error getting pixel configuration");
        prepareConfig();
        if (stopAt(kGainPixelConfigPrepared, 0, 0)) return stop();
        if (api_.setPixelConfig(p_.deviceId, config_.data(), kPixelConfigBytes, 0) != 0)
            return fail("Error settings pixel configuration");

        if (api_.getDacs(p_.deviceId, dacs_.data(), kDacCount, 0) != 0) return fail("Error getting DACs");
        if (stopAt(kGainDacsRead, 0, 0)) return stop();
        // The achieved levels are not used further; a calibration the device refused ends the scan.
        double level22 = kDac22Level, level21 = kDac21Level, level19 = kDac19Level;
        if (const char* failed = calibrateAnalogDacs(api_, p_.deviceId, dacs_.data(), level22, level21, level19))
            return fail(failed);

        const int thresholdDac = p_.useSecondThreshold ? 1 : 0;
        const double height = p_.pulseHeight / 1000.0;
        const double heights[2] = {height, height};
        // 64 bits: a step of 0 or less runs until the callback stops it, and no threshold arithmetic overflows.
        for (std::int64_t t = p_.startThreshold; t >= p_.endThreshold; t -= p_.thresholdStep) {
            const auto t32 = static_cast<std::int32_t>(t);
            dacs_[static_cast<std::size_t>(thresholdDac)] = static_cast<std::uint16_t>(t);
            if (api_.setDacs(p_.deviceId, dacs_.data(), kDacCount, 0) != 0) return fail("Error setting DACs");
            report(kGainThresholdSet, t32, finished_);
            if (api_.performTestPulseAcquisition(p_.deviceId, 1, heights, kTestPulsePeriod, p_.pulseCount) != 0)
                return fail("Error performing test acquisition");
            if (api_.getFrame(p_.deviceId, counts_.data(), kPixels) != 0) return fail("Error getting frame");
            if (stopAt(kGainFrameRead, t32, finished_)) return stop();
            zeroBadColumns(counts_.data(), badColumn_);
            evaluate(static_cast<std::uint32_t>(t));
            if (stopAt(kGainStepEvaluated, t32, finished_)) return stop();
        }

        const std::int32_t finished = computeResults(results);
        report(kGainResults, p_.endThreshold, finished);
        resetSettings();
        return 0;
    }

private:
    bool sendSettings(bool second) {
        host::ReadoutSettings s{};
        s.operationMode = 0;
        s.word1 = 2;
        s.counter = second ? 1 : 0;
        s.thresholdSelect = second ? 1 : 0;
        return api_.setReadoutSettings(p_.deviceId, &s, sizeof s) == 0;
    }
    // Back to the low threshold, whatever the scan selected.
    void resetSettings() { sendSettings(false); }

    std::int32_t fail(const char* message) {
        logError(api_, message);
        resetSettings();
        return -1;
    }
    std::int32_t stop() {
        resetSettings();
        return 0;
    }

    std::int32_t report(std::int32_t stage, std::int32_t value, std::int32_t count) const {
        return progress_ ? progress_(p_.deviceId, stage, value, count) : 0;
    }
    bool stopAt(std::int32_t stage, std::int32_t value, std::int32_t count) const {
        return report(stage, value, count) != 0;
    }

    void prepareConfig() {
        std::uint8_t* cfg = config_.data();
        // A column with any pixel failing the digital test is left out entirely.
        markBadColumns(counts_.data(), badColumn_, cfg);
        for (int r = kGridFirstRow; r < kMatrixSide; r += kGridPitch) {
            for (int c = 0; c < kMatrixSide; c += kGridPitch) {
                std::uint8_t& f = pixel::flags(cfg, r * kMatrixSide + c);
                if (f & pixel::kCountEnable) f &= ~pixel::kTestPulseOff;
            }
        }
        // Only pulsed pixels count.
        for (int i = 0; i < kPixels; ++i) {
            std::uint8_t& f = pixel::flags(cfg, i);
            if (f & pixel::kTestPulseOff) f &= ~pixel::kCountEnable;
            f = static_cast<std::uint8_t>(p_.lowGain ? (f & ~pixel::kHighGain) : (f | pixel::kHighGain));
            if (f & pixel::kCountEnable) live_.push_back(static_cast<std::uint32_t>(i));
        }
    }

    // One step's counts through the phases of the pixels still going; a pixel may pass several phases in one step.
    // Thresholds and their differences are unsigned 32-bit values. A pixel that does not count reads 0 at every
    // step, and with 0 it can never both reach and leave 250 % of the pulses, so it can never finish: only counting
    // pixels are followed, and each only until it finishes.
    void evaluate(std::uint32_t t) {
        const std::int64_t p = p_.pulseCount;
        const std::int64_t at10 = floorDiv(p, 10), at90 = floorDiv(9 * p, 10), at250 = floorDiv(5 * p, 2);
        std::size_t kept = 0;
        for (const std::uint32_t i : live_) {
            std::uint8_t phase = phase_[i];
            const std::int64_t n = counts_[i];
            if (phase == kAbovePulses && n == 0) {
                level10_[i] = t;
                phase = kSilent;
            }
            if (phase == kSilent && n >= at10) {
                level10_[i] = t;
                phase = kRising;
            }
            if (phase == kRising && n >= at90) {
                const std::uint32_t span = level10_[i] - t;
                pulseEdge_[i] = static_cast<float>(t + span / 2);
                edgeWidth_[i] = static_cast<float>(span) / kEdgeWidthDivisor;
                phase = kPulsesSeen;
            }
            if (phase == kPulsesSeen && n >= at250) {
                level250_[i] = t;
                phase = kInNoise;
            }
            if (phase == kInNoise && n < at250) {
                noiseEdge_[i] = static_cast<float>(t + (level250_[i] - t) / 2);
                phase = kNoiseEdgeSeen;
            }
            if (phase == kNoiseEdgeSeen) {
                ++finished_;
                phase = kFinished;
            }
            phase_[i] = phase;
            if (phase != kFinished) live_[kept++] = i;
        }
        live_.resize(kept);
    }

    // Fills the results from the finished pixels and returns their number. With none, all three are 0.0.
    std::int32_t computeResults(GainScanResults& results) const {
        std::int32_t h = 0;
        double sumDistance = 0, sumWidth = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(kPixels); ++i) {
            if (phase_[i] != kFinished) continue;
            ++h;
            sumDistance += static_cast<double>(pulseEdge_[i]) - noiseEdge_[i];
            sumWidth += edgeWidth_[i];
        }
        if (h == 0) {
            results = {0.0, 0.0, 0.0};
            return 0;
        }
        const double m = sumDistance / h;
        const double w = sumWidth / h;
        double squares = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(kPixels); ++i) {
            if (phase_[i] != kFinished) continue;
            const double d = static_cast<double>(pulseEdge_[i]) - noiseEdge_[i] - m;
            squares += d * d;
        }
        const double s = std::sqrt(squares / h);
        // A mean distance of 0 gives the floating-point outcomes of the division (inf or NaN), as reported.
        results[0] = p_.pulseHeight / m;
        results[1] = results[0] * w;
        results[2] = 100.0 * s / m;
        return h;
    }

    const GainScanParameters& p_;
    const GainProgress& progress_;
    host::HostView api_;

    std::vector<std::uint32_t> counts_;  // the digital test's result frame, then each step's frame
    std::vector<std::uint8_t> config_;
    std::array<std::uint16_t, kDacCount> dacs_{};
    ColumnFlags badColumn_{};
    std::vector<std::uint32_t> live_;  // counting pixels not yet finished, in index order
    std::vector<std::uint8_t> phase_;
    std::vector<std::uint32_t> level10_, level250_;
    std::vector<float> pulseEdge_, noiseEdge_, edgeWidth_;
    std::int32_t finished_ = 0;
    std::int32_t digitalValue_ = 0;
    std::int32_t frameId_ = 0;
};

}  // namespace

std::int32_t gainScan(const GainScanParameters& parameters, GainScanResults& results, const GainProgress& progress) {
    results = {0.0, 0.0, 0.0};
    if (!hasHostTable()) return -2;
    Scan scan(parameters, progress);
    return scan.run(results);
}

}  // namespace trimlib
