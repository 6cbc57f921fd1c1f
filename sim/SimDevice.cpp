#include "sim/SimDevice.h"

namespace sim {

DeviceSpec defaultDeviceSpec(int index) {
    DeviceSpec spec;
    if (index > 0) spec.label = "D" + std::to_string(index);
    const char* wafers[] = {"W0012_H07", "W0013_J02", "W0015_C11", "W0016_E04"};
    spec.chipId = index < 4 ? wafers[index] : "W00" + std::to_string(12 + index) + "_F01";
    spec.chipCount = index == 1 ? 2 : 1;
    return spec;
}

std::vector<DeviceSpec> defaultDeviceSpecs(int count) {
    std::vector<DeviceSpec> specs;
    for (int i = 0; i < count; ++i) specs.push_back(defaultDeviceSpec(i));
    return specs;
}

SimDevice::SimDevice(std::int32_t id_, DeviceSpec spec_) : id(id_), spec(std::move(spec_)) {}

bool SimDevice::isBusy(std::chrono::steady_clock::time_point now) const {
    return busy && (!busyUntil || now < *busyUntil);
}

}  // namespace sim
