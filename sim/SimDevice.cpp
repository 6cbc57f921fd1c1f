/*
 * Describes the default simulated detectors and turns a DeviceSpec into a SimDevice's runtime
 * state: DAC names, widths and chip-major values, and a fixed set of hardware items stored as raw
 * bytes. The DAC helpers work per entry, deriving a sensed level from a code unless an override is
 * set, and modelDacs hands chip 0's codes to the detector model. HostText keeps recent texts alive
 * so earlier pointers remain readable.
 */
#include "sim/SimDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/detector/Random.h"

namespace sim {

namespace {

template <class T>
std::vector<std::uint8_t> bytesOf(const T* values, std::size_t n) {
    // Copies the values' object representation, so item bytes hold native-endian doubles, 32-bit
    // integers or 16-bit values.
    std::vector<std::uint8_t> bytes(sizeof(T) * n);
    std::memcpy(bytes.data(), values, bytes.size());
    return bytes;
}

std::vector<std::uint8_t> textBytes(const std::string& text, std::int32_t elements) {
    // A string item takes four bytes per element and always ends in a null, because the text is
    // cut to bytes.size() - 1; 16 elements hold at most 63 characters.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(elements) * 4, 0);
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), bytes.size() - 1));
    return bytes;
}

}  // namespace

std::vector<DacSpec> defaultDacSpecs() {
    return {
        {"THL", 9, 100},         {"THH", 9, 120},    {"Preamp", 8, 128},      {"IKrum", 8, 5},     {"Shaper", 8, 128},
        {"Disc", 8, 127},        {"DiscLS", 8, 100}, {"ShaperTest", 8, 128},  {"DacDiscL", 8, 64}, {"DacTest", 8, 128},
        {"DacDiscH", 8, 64},     {"Delay", 8, 128},  {"BuffAnalogA", 8, 127}, {"THRN", 8, 35},     {"DacPixel", 8, 30},
        {"BuffAnalogB", 8, 127}, {"Hist", 8, 0},     {"FBK", 8, 128},         {"GND", 8, 80},      {"Vcas", 8, 100},
        {"BiasLVDS", 8, 128},    {"VFbk", 8, 150},   {"VTpRef", 12, 2048},    {"RefLVDS", 8, 128}, {"THS", 8, 100},
    };
}

DeviceSpec defaultDeviceSpec(int index, std::uint64_t seed) {
    DeviceSpec setup;
    // Device 0 keeps the empty label, which marks it as having none.
    if (index > 0) setup.label = "D" + std::to_string(index);
    const char* wafers[] = {"W0012_H07", "W0013_J02", "W0015_C11", "W0016_E04"};
    // Indexes 0 to 3 take the listed chip identifiers; from 4 on the identifier is built, so index
    // 4 gives "W0016_F01".
    setup.chipId = index < 4 ? wafers[index] : "W00" + std::to_string(12 + index) + "_F01";
    setup.chipCount = index == 1 ? 2 : 1;
    // Mixing the host seed with the index gives each device its own matrix seed, repeated for the
    // same host seed.
    setup.model.seed = detector::hashOf(seed, 0x5EED, static_cast<std::uint64_t>(index));
    return setup;
}

std::vector<DeviceSpec> defaultDeviceSpecs(int count, std::uint64_t seed) {
    std::vector<DeviceSpec> specs;
    for (int i = 0; i < count; ++i) specs.push_back(defaultDeviceSpec(i, seed));
    return specs;
}

void HostText::set(std::string text) {
    texts_.push_back(std::move(text));
    while (texts_.size() > 16) texts_.pop_front();
}

// A boolean takes four bytes, like a 32-bit integer, and a STRING element counts four characters,
// matching textBytes.
std::int32_t valueTypeSize(std::int32_t type) {
    switch (type) {
        case host::kBool:
            return 4;
        case host::kChar:
        case host::kUChar:
        case host::kByte:
            return 1;
        case host::kI16:
        case host::kU16:
            return 2;
        case host::kI32:
        case host::kU32:
        case host::kFloat:
        case host::kString:
            return 4;
        case host::kDouble:
            return 8;
        default:
            return 0;
    }
}

// detector is built from the member setup, which is declared and so initialised earlier. dacNames
// points into the names held in setup.dacs, so those strings must not change while the pointers
// are handed out.
SimDevice::SimDevice(std::int32_t id_, DeviceSpec setup_) : id(id_), setup(std::move(setup_)), detector(setup.model) {
    for (const auto& dac : setup.dacs) {
        dacNames.push_back(dac.name.c_str());
        dacBits.push_back(dac.bits);
    }
    // One entry per chip and DAC, chip-major: 2 chips of 25 DACs give 50 entries; a negative chip
    // count gives none.
    dacValues.resize(static_cast<std::size_t>(std::max(setup.chipCount, 0)) * setup.dacs.size());
    restoreDefaultDacs();

    const double hv = 100.0;
    const double temperature = 38.5 + id;
    const std::int32_t biasOn = 1;
    std::vector<std::uint16_t> spectrum(1000);
    for (std::size_t i = 0; i < spectrum.size(); ++i)
        spectrum[i] = static_cast<std::uint16_t>((i * 37 + static_cast<std::size_t>(id) * 11) % 4096);
    hwItems = {
        {"HV", "Bias voltage [V]", host::kDouble, 1, host::kHwItemWritable, bytesOf(&hv, 1)},
        {"Temperature", "Chip temperature [C]", host::kDouble, 1, 0, bytesOf(&temperature, 1)},
        {"Firmware", "Readout firmware version", host::kString, 16, 0, textBytes("LMT2-FW 3.14", 16)},
        {"BiasEnabled", "Bias voltage switched on", host::kBool, 1, host::kHwItemWritable, bytesOf(&biasOn, 1)},
        {"Spectrum", "Energy histogram of the last frame", host::kU16, 1000, 0,
         bytesOf(spectrum.data(), spectrum.size())},
    };
}

bool SimDevice::isBusy(std::chrono::steady_clock::time_point now) const {
    // A busy flag without busyUntil holds until cleared, and a timed one ends once now reaches
    // busyUntil; a running acquisition makes the device busy either way.
    return acquiring || (busy && (!busyUntil || now < *busyUntil));
}

std::uint16_t SimDevice::dacMax(std::size_t dac) const {
    // The width is taken modulo 32 to keep the shift in range; an 8-bit DAC gives 255, a 12-bit
    // one 4095.
    const std::int32_t bits = dacBits[dac] % 32;
    return static_cast<std::uint16_t>((1ull << bits) - 1);
}

double SimDevice::dacLevel(std::size_t index) const {
    if (auto it = analogOverride.find(index); it != analogOverride.end()) return it->second;
    // Entries are chip-major, so index modulo DACs per chip selects the DAC within its chip: index
    // 27 on a 25-DAC device is chip 1's DAC 2.
    const std::size_t dac = index % dacBits.size();
    // The floor of 1.0 keeps a zero-width DAC from dividing by zero; code 128 on an 8-bit DAC
    // gives 0.1 + 1.1 × 128 / 255 ≈ 0.652 V.
    const double max = std::max<double>(dacMax(dac), 1.0);
    // 0.1 V at code 0 up to 1.2 V at full scale; never -1.0 by itself.
    return 0.1 + 1.1 * dacValues[index] / max;
}

std::array<std::uint16_t, detector::kDacsPerChip> SimDevice::modelDacs() const {
    std::array<std::uint16_t, detector::kDacsPerChip> values{};
    // Only the first kDacsPerChip entries are copied, which are chip 0's when a chip has that many
    // DACs.
    std::copy_n(dacValues.begin(), std::min<std::size_t>(dacValues.size(), values.size()), values.begin());
    return values;
}

void SimDevice::restoreDefaultDacs() {
    const std::size_t perChip = setup.dacs.size();
    // i % perChip maps each entry to its DAC's default, repeating the chip's defaults for every
    // chip.
    for (std::size_t i = 0; i < dacValues.size(); ++i) dacValues[i] = setup.dacs[i % perChip].defaultValue;
}

}  // namespace sim
