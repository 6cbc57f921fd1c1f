#include "jplugins/lib/trimlib/DacTuning.h"

#include <cmath>

namespace trimlib {

void tuneDacToLevel(const host::HostView& api, std::int32_t deviceId, std::uint16_t* dacs, std::int32_t dacIndex,
                    double& level, std::int32_t range) {
    const auto index = static_cast<std::size_t>(dacIndex);
    std::int32_t half = range / 2;
    std::int32_t code = half;
    dacs[index] = static_cast<std::uint16_t>(code);
    api.setDacs(deviceId, dacs, kDacCount, 0);
    double bestDistance = 0.5;
    std::int32_t bestCode = 0;
    double measured = 0.0;
    while (half > 1) {
        half /= 2;
        measured = 0.0;
        api.senseDac(deviceId, &measured, 1, dacIndex, 0, 1);
        if (std::fabs(measured - level) < bestDistance) {
            bestDistance = std::fabs(measured - level);
            bestCode = code;
        }
        code += level < measured ? -half : half;
        dacs[index] = static_cast<std::uint16_t>(code);
        api.setDacs(deviceId, dacs, kDacCount, 0);
    }
    measured = 0.0;
    api.senseDac(deviceId, &measured, 1, dacIndex, 0, 1);
    if (std::fabs(measured - level) > bestDistance) {
        dacs[index] = static_cast<std::uint16_t>(bestCode);
        api.setDacs(deviceId, dacs, kDacCount, 0);
    }
    level = measured;
}

void tuneDacAnalog(const host::HostView& api, std::int32_t deviceId, std::int32_t dacIndex, double& level, double range,
                   double limit) {
    double step = range / 2;
    double value = step;
    api.setDacAnalog(deviceId, dacIndex, value);
    while (step > 0.001) {
        step /= 2;
        double measured = 0.0;
        api.senseDac(deviceId, &measured, 1, dacIndex, 0, 1);
        if (level < measured) {
            value -= step;
            api.setDacAnalog(deviceId, dacIndex, value);
        } else if (value + step < limit) {
            value += step;
            api.setDacAnalog(deviceId, dacIndex, value);
        }
    }
    double measured = 0.0;
    api.senseDac(deviceId, &measured, 1, dacIndex, 0, 1);
    level = measured;
}

}  // namespace trimlib
