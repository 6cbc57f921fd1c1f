// One simulated detector as the host keeps it: identity, busy state, the device module's parameter blocks,
// DACs per chip and hardware items.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/HostApi.h"
#include "sim/detector/DetectorModel.h"
#include "sim/detector/ModelSettings.h"

namespace sim {

struct DacSpec {
    std::string name;
    std::int32_t bits = 8;
    std::uint16_t defaultValue = 0;
};

/// The 25 DACs of a chip in the host's order: "THL", "THH" (9 bits), ..., "THRN" (13), "DacPixel" (14), ...,
/// "Vcas" (19), "VFbk" (21), "VTpRef" (22, 12 bits, set by level); the others 8 bits wide.
std::vector<DacSpec> defaultDacSpecs();

/// The seed of the default detectors.
inline constexpr std::uint64_t kDefaultSeed = 1;

/// What a detector looks like from the outside; the defaults come from defaultDeviceSpec.
struct DeviceSpec {
    std::string label;                           // empty: the device has no label
    std::string chipId;                          // DeviceInfo byte 20
    std::string interfaceName = "Lumetra2 USB";  // DeviceInfo byte 84 (pointer)
    std::int32_t chipCount = 1;
    std::vector<DacSpec> dacs = defaultDacSpecs();
    detector::ModelSettings model;  // the pixel matrix behind the device (seed included)
};

/// Device 0: no label, one chip; device 1: label "D1", two chips; further devices "D<n>", one chip. The matrix of
/// device index derives from seed and index, so two devices of one host differ and each repeats for a seed.
DeviceSpec defaultDeviceSpec(int index, std::uint64_t seed = kDefaultSeed);
std::vector<DeviceSpec> defaultDeviceSpecs(int count, std::uint64_t seed = kDefaultSeed);

/// A text the host hands out by pointer: the pointer stays valid after the next change (earlier texts are kept
/// for a while), so a caller racing with a Set never reads freed memory.
class HostText {
public:
    HostText() : texts_{std::string()} {}
    const std::string& str() const { return texts_.back(); }
    const char* c_str() const { return texts_.back().c_str(); }
    void set(std::string text);

private:
    std::deque<std::string> texts_;
};

/// The device module's parameter blocks, with the two file names held as host texts.
struct DeviceSettings {
    host::AcqPars acqPars{0, 1, 0.1};
    host::AcqRepeat acqRepeat{0, 1, 0.0};
    std::int32_t rawEnabled = 0;
    std::int32_t rawMode = 0;
    HostText rawFileName;
    std::int32_t filtChainIndex = 0;
    std::int32_t filtMode = 0;
    HostText filtFileName;
    host::RepOutputPars repOutput{0, 0, 0};
    host::ImgPars imgPars{0, 0, 0, 0};
    host::ImgRanges imgRanges{0.0, 0.0, 0.0, 0.0};
    host::IncIntegral incIntegral{0};
};

struct HwItem {
    std::string name;
    std::string description;
    std::int32_t type = host::kDouble;
    std::int32_t count = 1;
    std::int32_t flags = 0;
    std::vector<std::uint8_t> value;  // count x element size bytes
};

/// Bytes per element of a value type (STRING: 4 characters per element); 0 for an unknown type.
std::int32_t valueTypeSize(std::int32_t type);

struct SimDevice {
    SimDevice(std::int32_t id, DeviceSpec setup);

    std::int32_t id;
    DeviceSpec setup;
    bool announced = true;   // false for a plugged device until findNewDevices reports it
    bool unplugged = false;  // removed: unknown to every operation until it is plugged back, its state kept

    // Busy as the console or a test set it (busyUntil releases it by itself), or while an acquisition runs.
    bool busy = false;
    std::optional<std::chrono::steady_clock::time_point> busyUntil;
    bool acquiring = false;

    DeviceSettings settings;

    // DACs: chip-major values, names and widths owned here for getDacInfo.
    std::vector<const char*> dacNames;
    std::vector<std::int32_t> dacBits;
    std::vector<std::uint16_t> dacValues;
    std::map<std::size_t, double> analogOverride;  // index -> level, replaces the modelled level

    std::vector<HwItem> hwItems;

    // The pixel matrix (one per device, driven by chip 0's DACs).
    detector::DetectorModel detector;

    bool isBusy(std::chrono::steady_clock::time_point now) const;
    /// Seen by the host's operations: announced and not removed.
    bool present() const { return announced && !unplugged; }

    std::int32_t dacsPerChip() const { return static_cast<std::int32_t>(dacBits.size()); }
    std::uint16_t dacMax(std::size_t dac) const;
    /// The sensed level of entry index (chip x dacsPerChip + dac).
    double dacLevel(std::size_t index) const;
    void restoreDefaultDacs();
    /// Chip 0's first 25 DAC values (zeros where a device has fewer), as the matrix model reads them.
    std::array<std::uint16_t, detector::kDacsPerChip> modelDacs() const;
};

}  // namespace sim
