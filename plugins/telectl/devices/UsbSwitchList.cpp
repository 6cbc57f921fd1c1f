/*
 * Keeps the USB switch assignments, as (device name, position) pairs read from the UsbSwitch
 * section of the configuration, behind a mutex. reload rebuilds the list, and switchDevice looks
 * up a name and asks the host's usbswitch module to turn that position on or off.
 */
#include "plugins/telectl/devices/UsbSwitchList.h"

#include "plugins/telectl/config/PluginConfig.h"
#include "plugins/telectl/protocol/ErrorCode.h"

namespace telectl {

UsbSwitchList::UsbSwitchList(host::HostView host, const PluginConfig& config) : host_(host), config_(config) {
    reload();
}

void UsbSwitchList::reload() {
    // The configuration is read outside the lock, and the finished list is swapped in under it, so
    // a reader sees either the old list or the new one.
    std::vector<std::pair<std::string, int32_t>> entries;
    // For example, keys 0="a", 1="-", 2="b" with key 3 missing give (a,0) and (b,2).
    for (int32_t i = 0;; ++i) {
        const std::string name = config_.readKey("UsbSwitch", std::to_string(i), "");
        if (name.empty()) break;
        if (name != "-") entries.emplace_back(name, i);
    }
    std::lock_guard lock(mutex_);
    entries_ = std::move(entries);
}

std::vector<std::pair<std::string, int32_t>> UsbSwitchList::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

int32_t UsbSwitchList::switchDevice(const std::string& deviceName, bool on) const {
    host::UsbSwitchRequest request{-1, on ? 1 : 0};
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, position] : entries_) {
            if (name != deviceName) continue;
            request.switchIndex = position;
            break;
        }
    }
    // The host is called after the lock is released, so switching never blocks reload or entries.
    if (request.switchIndex < 0) return kNoSwitch;
    return host_.callFunction("usbswitch", "EnableDevice", &request, nullptr) == 0 ? 0 : -16;
}

}  // namespace telectl
