// The general half of the command port: the banner, the "@NOOP" and "@NEW_DEVICE" notifications, the
// general commands and the 0.1-second tick that drives the devices.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "host/HostView.h"

namespace telectl {

class CommandServer;
class DeviceCommandProcessor;
class FunctionCaller;
class PluginConfig;
class Timer;

class GeneralCommandProcessor {
public:
    static constexpr const char* kBanner = "### CORVANE Telectl ver 1.0 (Build 25) ###";

    /// Registers the general commands, sends the banner to every new client and starts the tick.
    GeneralCommandProcessor(host::HostView host, CommandServer& commandServer, DeviceCommandProcessor& devices,
                            PluginConfig& config);
    /// Stops the tick (waiting for a running one) and the banner.
    ~GeneralCommandProcessor();
    GeneralCommandProcessor(const GeneralCommandProcessor&) = delete;
    GeneralCommandProcessor& operator=(const GeneralCommandProcessor&) = delete;

    /// The processor the command handlers reach; null while none exists.
    static GeneralCommandProcessor* instance();

    /// "@NEW_DEVICE" to the command client: 0 sent, 1 no client.
    int newDeviceNotification();

    /// The devices' tick, then "@NOOP" every NOOP-interval ticks.
    void tick();

    std::string name() const;
    void setName(std::string name);
    host::HostView host() const { return host_; }
    CommandServer& commandServer() { return commandServer_; }
    PluginConfig& config() { return config_; }
    const FunctionCaller& functionCaller() const { return *functionCaller_; }

private:
    const host::HostView host_;
    CommandServer& commandServer_;
    DeviceCommandProcessor& devices_;
    PluginConfig& config_;
    int32_t tickCounter_ = 0;  // timer thread only
    int32_t noopInterval_ = 0;
    mutable std::mutex nameMutex_;
    std::string name_;
    std::unique_ptr<Timer> timer_;
    std::unique_ptr<FunctionCaller> functionCaller_;
};

}  // namespace telectl
