#pragma once

// Analog calibration of a device's DACs: a binary search over codes and a bisection over an analog setting, each
// judged by the level the device senses. They work on any device id and DAC image, so that the equalization and
// the gain scan share them.

#include <cstdint>

#include "host/HostView.h"

namespace trimlib {

/// Values in a device's DAC image (chip 0), sent and read whole.
constexpr int kDacCount = 25;

// DAC indices the engine uses.
constexpr int kDacThl = 0;
constexpr int kDacThh = 1;
constexpr int kDacThrn = 13;
constexpr int kDacPixel = 14;
constexpr int kDac19 = 19;
constexpr int kDac21 = 21;
constexpr int kDac22 = 22;

/// The levels the analog calibration aims at (the equalization's initial aims; the gain scan's every time) and the
/// period of every test pulse acquisition (the equalization's initial tpPeriod; the gain scan's every time).
inline constexpr double kDac22Level = 0.65;
inline constexpr double kDac21Level = 0.8;
inline constexpr double kDac19Level = 0.52;
inline constexpr double kTestPulsePeriod = 1e-5;

/// Binary search over the codes of dacIndex (written into dacs and sent whole with setDacs) for the sensed output
/// closest to level; level gets the last sensed value. Null, or the message of the first host call that failed
/// (the search stops there and level keeps its value: a level never sensed must not become the next aim).
const char* tuneDacToLevel(const host::HostView& api, std::int32_t deviceId, std::uint16_t* dacs, std::int32_t dacIndex,
                           double& level, std::int32_t range);

/// Bisection over the analog setting of dacIndex (setDacAnalog); level gets the final sensed value. Null, or the
/// message of the first host call that failed, as above.
const char* tuneDacAnalog(const host::HostView& api, std::int32_t deviceId, std::int32_t dacIndex, double& level,
                          double range, double limit);

/// The analog calibration that precedes every sweep: DAC 22 by bisection over its analog setting, then DACs 21 and
/// 19 by a search over their codes (written into dacs), each to its level; each level gets the value sensed. Null,
/// or the message of the first host call that failed (the calibration stops there): a device that did not follow
/// it would be swept at levels nobody chose.
const char* calibrateAnalogDacs(const host::HostView& api, std::int32_t deviceId, std::uint16_t* dacs, double& level22,
                                double& level21, double& level19);

// The messages of the calibration's failures.
inline constexpr const char* kSetDacsFailed = "Error settings DACs";
inline constexpr const char* kSenseDacFailed = "Error sensing DAC";
inline constexpr const char* kSetDacLevelFailed = "Error setting DAC level";

}  // namespace trimlib
