// The device half of telectl: one DeviceRecord per device of the host, the device commands and the routing
// of a command to one device or to all of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "host/HostView.h"
#include "plugins/telectl/devices/DeviceRecord.h"
#include "plugins/telectl/devices/UsbSwitchList.h"

namespace telectl {

class CommandServer;
class LineServer;
class PluginConfig;

class DeviceCommandProcessor {
public:
    /// A per-device operation: the record, its device number and the argument words after the selector;
    /// 0 or an error code.
    using DeviceOperation =
        std::function<int32_t(DeviceRecord& record, int32_t number, const std::vector<std::string>& words)>;

    /// Enumerates the host's devices, registers the device commands and reads the USB switch list.
    DeviceCommandProcessor(host::HostView host, CommandServer& commandServer, LineServer& statusServer,
                           PluginConfig& config);
    /// Destroys the records in list order, then the switch list. No command, tick or event may run any more.
    ~DeviceCommandProcessor();
    DeviceCommandProcessor(const DeviceCommandProcessor&) = delete;
    DeviceCommandProcessor& operator=(const DeviceCommandProcessor&) = delete;

    /// The processor the command handlers reach; null while none exists.
    static DeviceCommandProcessor* instance();

    /// Creates and appends the record for host device id hostId (DtxDevNew); 0, or -1 when it cannot be made.
    int32_t addDevice(int32_t hostId);
    int32_t deviceCount() const;
    /// The record at that position, or null. Records never move or go away while the processor lives.
    DeviceRecord* device(int32_t number) const;
    /// The first record of that host device id (the argument of the host's device events), or null.
    DeviceRecord* deviceById(int32_t hostId) const;

    /// Every record's tick, in list order.
    void tick();

    /// Resolves the selector (first argument word: "all", a device name or a device number) and runs the
    /// operation: its result, -3 (no arguments), -5 (unknown selector), -7 (number outside the list), or 1
    /// when an operation failed in all-devices mode.
    int32_t runSelected(const char* arguments, const DeviceOperation& operation);

    /// A data line of a device: prefixed "DEV[name] " while a command runs for all devices.
    int deviceReply(const DeviceRecord& record, const std::string& text);
    /// A data line sent as it is.
    int sendLine(const std::string& text);

    host::HostView host() const { return host_; }
    UsbSwitchList& usbSwitches() { return *usbSwitches_; }

private:
    const host::HostView host_;
    CommandServer& commandServer_;
    LineServer& statusServer_;
    PluginConfig& config_;

    // The list grows on a host event thread while commands and the tick read it.
    mutable std::shared_mutex devicesMutex_;
    std::deque<std::unique_ptr<DeviceRecord>> devices_;
    std::map<std::string, int32_t> deviceNames_;  // name when added -> host device id, used as the position

    std::atomic<bool> allDevices_{false};
    std::unique_ptr<UsbSwitchList> usbSwitches_;
};

}  // namespace telectl
