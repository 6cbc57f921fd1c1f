// The host's device modules reached through callFunction: "dtxctrlui" and its Java twin "jdtxctrlui" (parameter
// blocks, acquisition start/abort/progress), "usbswitch", and a few general functions ("dtxmgr", "mathx").
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "sim/FunctionCatalogue.h"

namespace sim {

class SimHost;

class DeviceModule {
public:
    static constexpr int kUsbSwitches = 8;

    explicit DeviceModule(SimHost& host) : host_(host) {}

    /// Adds every function of the modules to the catalogue.
    void install(FunctionCatalogue& catalogue);

    /// Last state requested for a switch position: 1 on, 0 off, -1 never switched or no such position.
    int usbSwitchState(int index) const;

private:
    void installBlocks(FunctionCatalogue& catalogue, const std::string& module);
    void installGeneral(FunctionCatalogue& catalogue);

    SimHost& host_;
    mutable std::mutex mutex_;
    std::array<int, kUsbSwitches> switches_{-1, -1, -1, -1, -1, -1, -1, -1};
};

}  // namespace sim
