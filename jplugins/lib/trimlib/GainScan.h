#pragma once

// The gain scan: test pulses of one height into a grid of pixels while the selected threshold goes down step by
// step. Each pixel first counts the pulses (its pulse edge), then, lower, the noise floor (its noise edge); the
// distance between the two, averaged over the pixels that showed both, turns the pulse height into millivolts
// per threshold step. Runs on the caller's thread through the stored host table and keeps nothing between calls.

#include <array>
#include <cstdint>
#include <functional>

namespace trimlib {

struct GainScanParameters {
    std::int32_t deviceId = 0;
    bool useSecondThreshold = false;  // scan DAC 1 (THH) and select it in the readout settings
    std::int32_t pulseCount = 1000;   // pulses per acquisition; base of the 10 %, 90 % and 250 % count levels
    std::int32_t pulseHeight = 0;     // mV; sent to the host in volts
    bool lowGain = false;             // clears every pixel's highGain bit
    std::int32_t startThreshold = 0;  // highest threshold scanned
    std::int32_t endThreshold = 0;    // lowest threshold still scanned
    std::int32_t thresholdStep = 1;   // subtracted after each step
};

/// [0] gain (mV per threshold step), [1] edge width (mV), [2] gain spread (percent); 0.0 when the scan ended early
/// or no pixel showed both edges.
using GainScanResults = std::array<double, 3>;

/// Stages reported to the progress callback.
enum GainStage : std::int32_t {
    kGainSettingsSent = 0,
    kGainBeforeDigitalTest = 1,
    kGainPixelConfigPrepared = 2,
    kGainDacsRead = 3,
    kGainThresholdSet = 4,  // answer ignored
    kGainFrameRead = 5,
    kGainStepEvaluated = 6,
    kGainResults = 7,  // answer ignored
};

/// (deviceId, stage, value, count) -> answer; a non-zero answer stops the scan at the stages that allow it.
using GainProgress = std::function<std::int32_t(std::int32_t, std::int32_t, std::int32_t, std::int32_t)>;

/// Runs the scan. 0 when it ran to its end or was stopped by the callback, -1 on a host failure (logged, readout
/// settings reset), -2 when no host table has been handed over. results is written on every way out.
std::int32_t gainScan(const GainScanParameters& parameters, GainScanResults& results, const GainProgress& progress);

}  // namespace trimlib
