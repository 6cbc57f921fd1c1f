// The simulated host's DAC and hardware-item operations.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sim/SimHost.h"

namespace sim {

int SimHost::setDacAnalogOverride(int device, int index, std::optional<double> level) {
    return withDevice(device, [&](SimDevice& d) {
        // The index is the flat position chip × dacsPerChip + dac and is bounded by the device's
        // dacValues. An out-of-range index returns -1 and leaves the overrides untouched. Erasing
        // an index that has no override is harmless.
        if (index < 0 || static_cast<std::size_t>(index) >= d.dacValues.size()) return -1;
        if (level)
            d.analogOverride[static_cast<std::size_t>(index)] = *level;
        else
            d.analogOverride.erase(static_cast<std::size_t>(index));
        return 0;
    });
}

namespace {

// The span of dacValues that a (count, chip) request addresses: chip -1 = all chips, chip-major.
bool dacSpan(const SimDevice& d, std::int32_t count, std::int32_t chip, std::size_t& first) {
    // Worked example with 14 DACs per chip: chip 2 gives first 28 and 14 available entries, so
    // count 15 is refused. Chip -1 starts at 0 and may cover every chip's DACs. A count of 0
    // always passes, but a negative count or an unknown chip is refused.
    const auto perChip = static_cast<std::size_t>(d.dacsPerChip());
    std::size_t available = 0;
    if (chip == -1) {
        first = 0;
        available = d.dacValues.size();
    } else if (chip >= 0 && chip < d.setup.chipCount) {
        first = static_cast<std::size_t>(chip) * perChip;
        available = perChip;
    } else {
        return false;
    }
    return count >= 0 && static_cast<std::size_t>(count) <= available;
}

}  // namespace

std::int32_t SimHost::getDacs(std::int32_t device, std::uint16_t* values, std::int32_t count, std::int32_t chip) {
    if (failing(host::kGetDacs)) return -1;
    // A null buffer is accepted only for count 0, which then copies nothing.
    if (!values && count > 0) return -1;
    return withDevice(device, [&](SimDevice& d) {
        std::size_t first = 0;
        if (!dacSpan(d, count, chip, first)) return -1;
        std::copy_n(d.dacValues.begin() + static_cast<std::ptrdiff_t>(first), count, values);
        return 0;
    });
}

std::int32_t SimHost::setDacs(std::int32_t device, const std::uint16_t* values, std::int32_t count, std::int32_t chip) {
    if (failing(host::kSetDacs)) return -1;
    if (!values && count > 0) return -1;
    const std::int32_t result = withDevice(device, [&](SimDevice& d) {
        std::size_t first = 0;
        if (!dacSpan(d, count, chip, first)) return -1;
        // Each value is checked against the maximum of its own DAC. With chip -1, (first + i) %
        // perChip gives that DAC: with 14 per chip, i = 15 is DAC 1 of chip 1. One value over its
        // maximum refuses the whole call before anything is written.
        const auto perChip = static_cast<std::size_t>(d.dacsPerChip());
        // A value wider than its DAC is refused as a whole rather than cut.
        for (std::int32_t i = 0; i < count; ++i)
            if (values[i] > d.dacMax((first + static_cast<std::size_t>(i)) % perChip)) return -1;
        std::copy_n(values, count, d.dacValues.begin() + static_cast<std::ptrdiff_t>(first));
        return 0;
    });
    // The values tried are part of the entry, so tests can follow a tuning code by code.
    std::string text = std::to_string(device) + " " + std::to_string(count) + " " + std::to_string(chip) + " -> " +
                       std::to_string(result) + " values";
    // The values are listed whatever the result, so a refused attempt still shows what was tried.
    for (std::int32_t i = 0; values && i < count; ++i) text += " " + std::to_string(values[i]);
    journalCall(host::kSetDacs, text);
    return result;
}

std::int32_t SimHost::getDacsAnalog(std::int32_t device, double* levels, std::int32_t count, std::int32_t chip) {
    if (failing(host::kGetDacsAnalog)) return -1;
    if (!levels && count > 0) return -1;
    // Levels come from dacLevel for each flat index, so a level set by setDacAnalogOverride is
    // read here as well.
    return withDevice(device, [&](SimDevice& d) {
        std::size_t first = 0;
        if (!dacSpan(d, count, chip, first)) return -1;
        for (std::int32_t i = 0; i < count; ++i) levels[i] = d.dacLevel(first + static_cast<std::size_t>(i));
        return 0;
    });
}

std::int32_t SimHost::senseDac(std::int32_t device, double* level, std::int32_t count, std::int32_t dac,
                               std::int32_t chip, std::int32_t) {
    if (failing(host::kSenseDac)) return -1;
    // Unlike the span calls, a null buffer or a count below 1 is always refused. The last
    // parameter, the sample count, is not used.
    if (!level || count < 1) return -1;
    const std::int32_t result = withDevice(device, [&](SimDevice& d) {
        // Only one explicit chip is accepted here; chip -1 is refused. Every one of the count
        // slots receives the same reading.
        if (dac < 0 || dac >= d.dacsPerChip() || chip < 0 || chip >= d.setup.chipCount) return -1;
        const auto index = static_cast<std::size_t>(chip * d.dacsPerChip() + dac);
        // A forced level is reported as it is; a modelled one as the sensing circuit reads it.
        const bool forced = d.analogOverride.count(index) != 0;
        for (std::int32_t i = 0; i < count; ++i)
            level[i] = forced ? d.dacLevel(index) : d.detector.sense(d.dacLevel(index));
        return 0;
    });
    char text[160];
    // The level is journalled only on success, because level[0] is not written when the call
    // fails.
    std::snprintf(text, sizeof text, "%d %d %d -> %d %.6f", device, dac, chip, result, result == 0 ? level[0] : 0.0);
    journalCall(host::kSenseDac, text);
    return result;
}

std::int32_t SimHost::setDacAnalog(std::int32_t device, std::int32_t dac, double level) {
    if (failing(host::kSetDacAnalog)) return -1;
    const std::int32_t result = withDevice(device, [&](SimDevice& d) {
        if (dac < 0 || dac >= d.dacsPerChip() || !std::isfinite(level)) return -1;
        // The inverse of the level model, on every chip.
        const double max = d.dacMax(static_cast<std::size_t>(dac));
        // The model is level = 0.1 + 1.1 × code / max. Example: max 255 and level 0.65 give 0.55 /
        // 1.1 × 255 = 127.5, which rounds to 128. The code is clamped to 0..max, and the same code
        // is written to that DAC on every chip.
        const double code = std::clamp(std::round((level - 0.1) / 1.1 * max), 0.0, max);
        for (std::int32_t c = 0; c < d.setup.chipCount; ++c)
            d.dacValues[static_cast<std::size_t>(c * d.dacsPerChip() + dac)] = static_cast<std::uint16_t>(code);
        return 0;
    });
    char text[160];
    std::snprintf(text, sizeof text, "%d %d %.6f -> %d", device, dac, level, result);
    journalCall(host::kSetDacAnalog, text);
    return result;
}

std::int32_t SimHost::getDacInfo(std::int32_t device, const char* const** names, const std::int32_t** bits,
                                 std::int32_t* dacsPerChip) {
    if (failing(host::kGetDacInfo)) return -1;
    // The names and bits pointers point into the device's own arrays, not copies, so they stay
    // tied to that device's storage.
    if (!names || !bits || !dacsPerChip) return -1;
    return withDevice(device, [&](SimDevice& d) {
        *names = d.dacNames.data();
        *bits = d.dacBits.data();
        *dacsPerChip = d.dacsPerChip();
        return 0;
    });
}

std::int32_t SimHost::refreshDacs(std::int32_t device) {
    // The journal entry is written before the failure check, so an injected failure still appears
    // as a call. The body only confirms that the device is announced.
    journalCall(host::kRefreshDacs, std::to_string(device));
    if (failing(host::kRefreshDacs)) return -1;
    return withDevice(device, [](SimDevice&) { return 0; });
}

std::int32_t SimHost::setDefaultDacs(std::int32_t device) {
    // As in refreshDacs, the call is journalled before the failure check. restoreDefaultDacs runs
    // under the host lock.
    journalCall(host::kSetDefaultDacs, std::to_string(device));
    if (failing(host::kSetDefaultDacs)) return -1;
    return withDevice(device, [](SimDevice& d) {
        d.restoreDefaultDacs();
        return 0;
    });
}

std::int32_t SimHost::getHwItemCount(std::int32_t device, std::int32_t* count) {
    if (failing(host::kGetHwItemCount)) return -1;
    if (!count) return -1;
    return withDevice(device, [&](SimDevice& d) {
        *count = static_cast<std::int32_t>(d.hwItems.size());
        return 0;
    });
}

std::int32_t SimHost::getHwItemInfo(std::int32_t device, std::int32_t index, host::HwItemInfo* info,
                                    std::int32_t* size) {
    if (failing(host::kGetHwItemInfo)) return -1;
    if (!info || !size) return -1;
    return withDevice(device, [&](SimDevice& d) {
        // name and description point into the item's own strings. value is the caller's buffer,
        // and *size holds its capacity in bytes.
        if (index < 0 || static_cast<std::size_t>(index) >= d.hwItems.size()) return -1;
        const HwItem& item = d.hwItems[static_cast<std::size_t>(index)];
        info->type = item.type;
        info->count = item.count;
        info->flags = item.flags;
        info->name = item.name.c_str();
        info->description = item.description.c_str();
        const auto need = static_cast<std::int32_t>(item.value.size());
        void* target = info->value;
        // With size 0 and no buffer, the call succeeds and *size is left unchanged. Any other
        // too-small or missing buffer reports the needed size and returns -1. Example: an 8-byte
        // value with *size 4 sets *size to 8 and returns -1.
        if (*size == 0 && !target) return 0;  // the description only (trimlib's bias search asks so)
        if (*size < need || !target) {
            *size = need;  // the caller grows its buffer and asks again
            return -1;
        }
        std::memcpy(target, item.value.data(), item.value.size());
        *size = need;
        return 0;
    });
}

std::int32_t SimHost::setHwItem(std::int32_t device, std::int32_t index, const void* data, std::int32_t size) {
    if (failing(host::kSetHwItem)) return -1;
    std::string name;
    const std::int32_t result = withDevice(device, [&](SimDevice& d) {
        if (!data || index < 0 || static_cast<std::size_t>(index) >= d.hwItems.size()) return -1;
        HwItem& item = d.hwItems[static_cast<std::size_t>(index)];
        // The name is taken before the checks, so a refused write is still journalled under the
        // item's name. An out-of-range index leaves the name empty, and the index is journalled
        // instead.
        name = item.name;
        // The item must be writable, and size must equal the item's byte size exactly; partial
        // writes are refused.
        if (!(item.flags & host::kHwItemWritable) || size != static_cast<std::int32_t>(item.value.size())) return -1;
        std::memcpy(item.value.data(), data, item.value.size());
        return 0;
    });
    journalCall(host::kSetHwItem, std::to_string(device) + " " + (name.empty() ? std::to_string(index) : name) +
                                      " -> " + std::to_string(result));
    return result;
}

}  // namespace sim
