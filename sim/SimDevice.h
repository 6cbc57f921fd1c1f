// One simulated detector as the host keeps it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

/// What a detector looks like from the outside; the defaults come from defaultDeviceSpec.
struct DeviceSpec {
    std::string label;                           // empty: the device has no label
    std::string chipId;                          // DeviceInfo byte 20
    std::string interfaceName = "Lumetra2 USB";  // DeviceInfo byte 84 (pointer)
    std::int32_t chipCount = 1;
};

/// Device 0: no label, one chip; device 1: label "D1", two chips; further devices "D<n>", one chip.
DeviceSpec defaultDeviceSpec(int index);
std::vector<DeviceSpec> defaultDeviceSpecs(int count);

struct SimDevice {
    SimDevice(std::int32_t id, DeviceSpec spec);

    std::int32_t id;
    DeviceSpec spec;
    bool announced = true;  // false for a plugged device until findNewDevices reports it

    // Busy as the console or a test set it; busyUntil releases it by itself.
    bool busy = false;
    std::optional<std::chrono::steady_clock::time_point> busyUntil;

    bool isBusy(std::chrono::steady_clock::time_point now) const;
};

}  // namespace sim
