/*
 * Tunes DACs by what the device senses. tuneDacToLevel binary-searches integer codes, resending
 * the whole DAC image at each step. tuneDacAnalog bisects an analog setting. calibrateAnalogDacs
 * runs DAC 22, then 21, then 19, and stops at the first failure message.
 */
#include "jplugins/lib/trimlib/DacTuning.h"

#include <cmath>

namespace trimlib {
namespace {

// The DAC's level as the device measures it now.
bool sense(const host::HostView& api, std::int32_t deviceId, std::int32_t dacIndex, double& measured) {
    measured = 0.0;
    // Any non-zero host result counts as failure.
    return api.senseDac(deviceId, &measured, 1, dacIndex, 0, 1) == 0;
}

}  // namespace

const char* tuneDacToLevel(const host::HostView& api, std::int32_t deviceId, std::uint16_t* dacs, std::int32_t dacIndex,
                           double& level, std::int32_t range) {
    const auto index = static_cast<std::size_t>(dacIndex);
    const auto send = [&] { return api.setDacs(deviceId, dacs, kDacCount, 0) == 0; };
    // Starting mid-range: for range 256, code starts at 128 and moves by 64, 32, 16, 8, 4, 2 and
    // 1, seven sensed steps, so it ends somewhere in 1..255.
    std::int32_t half = range / 2;
    std::int32_t code = half;
    dacs[index] = static_cast<std::uint16_t>(code);
    if (!send()) return kSetDacsFailed;
    // A code is remembered only if its sensed level came within 0.5 of the aim; otherwise bestCode
    // stays 0.
    double bestDistance = 0.5;
    std::int32_t bestCode = 0;
    double measured = 0.0;
    while (half > 1) {
        half /= 2;
        if (!sense(api, deviceId, dacIndex, measured)) return kSenseDacFailed;
        if (std::fabs(measured - level) < bestDistance) {
            bestDistance = std::fabs(measured - level);
            bestCode = code;
        }
        // A sensed level above the aim moves the code down, one below it moves the code up.
        code += level < measured ? -half : half;
        dacs[index] = static_cast<std::uint16_t>(code);
        if (!send()) return kSetDacsFailed;
    }
    if (!sense(api, deviceId, dacIndex, measured)) return kSenseDacFailed;
    // The last code is sensed once more, and if it lands farther from the aim than the best code
    // seen, the best code is sent back.
    if (std::fabs(measured - level) > bestDistance) {
        dacs[index] = static_cast<std::uint16_t>(bestCode);
        if (!send()) return kSetDacsFailed;
    }
    level = measured;
    return nullptr;
}

const char* tuneDacAnalog(const host::HostView& api, std::int32_t deviceId, std::int32_t dacIndex, double& level,
                          double range, double limit) {
    const auto set = [&](double value) { return api.setDacAnalog(deviceId, dacIndex, value) == 0; };
    // For range 1.5 the value starts at 0.75 and the step halves ten times (0.375 down to about
    // 0.0007) before it drops below 0.001.
    double step = range / 2;
    double value = step;
    if (!set(value)) return kSetDacLevelFailed;
    while (step > 0.001) {
        step /= 2;
        double measured = 0.0;
        if (!sense(api, deviceId, dacIndex, measured)) return kSenseDacFailed;
        if (level < measured) {
            value -= step;
            if (!set(value)) return kSetDacLevelFailed;
        } else if (value + step < limit) {
            value += step;
            if (!set(value)) return kSetDacLevelFailed;
        }
    }
    double measured = 0.0;
    if (!sense(api, deviceId, dacIndex, measured)) return kSenseDacFailed;
    level = measured;
    return nullptr;
}

const char* calibrateAnalogDacs(const host::HostView& api, std::int32_t deviceId, std::uint16_t* dacs, double& level22,
                                double& level21, double& level19) {
    // Each later DAC is tuned only when the one before succeeded.
    const char* failed = tuneDacAnalog(api, deviceId, kDac22, level22, 1.5, 1.5);
    if (failed == nullptr) failed = tuneDacToLevel(api, deviceId, dacs, kDac21, level21, 256);
    if (failed == nullptr) failed = tuneDacToLevel(api, deviceId, dacs, kDac19, level19, 256);
    return failed;
}

}  // namespace trimlib
