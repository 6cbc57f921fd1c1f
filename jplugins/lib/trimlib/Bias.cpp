/*
 * Finds the device's hardware item named "HV" by asking the host for each item's info in turn,
 * then writes the voltage there; any failing count or info call ends it with that call's result.
 */
#include "jplugins/lib/trimlib/Bias.h"

#include <cstring>

#include "jplugins/lib/trimlib/HostLink.h"

namespace trimlib {

std::int32_t setBias(std::int32_t deviceId, double volts) {
    const host::HostView api = hostApi();
    std::int32_t count = 0;
    if (const std::int32_t r = api.getHwItemCount(deviceId, &count); r != 0) return r;
    std::int32_t index = -1;
    for (std::int32_t i = 0; i < count; ++i) {
        // Only the name is wanted: no value buffer, size 0.
        host::HwItemInfo info{};
        std::int32_t size = 0;
        if (const std::int32_t r = api.getHwItemInfo(deviceId, i, &info, &size); r != 0) return r;
        // The first match wins, and a nameless item is skipped rather than compared.
        if (info.name != nullptr && std::strcmp(info.name, "HV") == 0) {
            index = i;
            break;
        }
    }
    return api.setHwItem(deviceId, index, &volts, sizeof volts);
}

}  // namespace trimlib
