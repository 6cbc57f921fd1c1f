// Which device hangs on which position of the switchable USB hub (section "UsbSwitch" of telectl.ini).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/HostView.h"

namespace telectl {

class PluginConfig;

class UsbSwitchList {
public:
    /// Reads the list at once.
    UsbSwitchList(host::HostView host, const PluginConfig& config);

    /// Keys "0", "1", ... until the first missing or empty one; "-" leaves a position unused.
    void reload();

    /// (device name, switch position) in increasing position.
    std::vector<std::pair<std::string, int32_t>> entries() const;

    /// Switches the first entry of that name: 0, -15 when no entry has the name, -16 when the host refuses.
    int32_t switchDevice(const std::string& deviceName, bool on) const;

private:
    const host::HostView host_;
    const PluginConfig& config_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, int32_t>> entries_;
};

}  // namespace telectl
