// The plug-in entry: the version check, the host event handlers, and building and tearing down the plug-in's
// objects on "Start" and "Exit".
//
// Teardown order guards the two windows the objects could be reached after they are gone: command dispatch is
// stopped before anything is deleted, and event routing is switched off (waiting for an event being routed on
// another host thread) before the processors go.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "host/HostApi.h"
#include "host/HostView.h"
#include "platform/MessageBox.h"
#include "plugins/telectl/commands/GeneralCommandProcessor.h"
#include "plugins/telectl/config/PluginConfig.h"
#include "plugins/telectl/devices/DeviceCommandProcessor.h"
#include "plugins/telectl/net/CommandServer.h"
#include "plugins/telectl/net/LineServer.h"

namespace telectl {
namespace {

constexpr const char* kPluginName = "telectl";

struct PluginState {
    host::HostView host;
    std::mutex lifecycle;       // Start and Exit
    std::shared_mutex routing;  // shared: an event being routed; exclusive: teardown
    std::unique_ptr<PluginConfig> config;
    std::unique_ptr<CommandServer> commandServer;
    std::unique_ptr<LineServer> statusServer;
    std::unique_ptr<DeviceCommandProcessor> devices;
    std::unique_ptr<GeneralCommandProcessor> general;

    void log(const std::string& message) const { host.logMessage(kPluginName, message.c_str(), 0); }

    // Exit handler: save, then delete in the fixed order.
    void stop() {
        std::lock_guard lifecycleLock(lifecycle);
        if (commandServer) commandServer->stopDispatching();
        std::unique_ptr<PluginConfig> oldConfig;
        std::unique_ptr<CommandServer> oldCommandServer;
        std::unique_ptr<LineServer> oldStatusServer;
        std::unique_ptr<DeviceCommandProcessor> oldDevices;
        std::unique_ptr<GeneralCommandProcessor> oldGeneral;
        {
            std::unique_lock routingLock(routing);  // waits for events being routed
            oldConfig = std::move(config);
            oldCommandServer = std::move(commandServer);
            oldStatusServer = std::move(statusServer);
            oldDevices = std::move(devices);
            oldGeneral = std::move(general);
        }
        std::string why;
        if (oldConfig && !oldConfig->save(&why))
            log("settings not saved to " + oldConfig->filePath() + ": " + why + "; the file is left as it is");
        oldGeneral.reset();
        oldDevices.reset();
        oldStatusServer.reset();
        oldCommandServer.reset();
        oldConfig.reset();
    }

    // A host that unloads the plug-in without "Exit" must not leave threads running in unmapped code.
    ~PluginState() { stop(); }
};

PluginState& state() {
    static PluginState instance;
    return instance;
}

void HOST_CALL onStart(int32_t) {
    PluginState& s = state();
    std::lock_guard lifecycleLock(s.lifecycle);
    if (s.config) return;  // started already

    char directory[host::kConfigDirectorySize] = {};
    s.host.getConfigDirectory(directory, sizeof directory);
    directory[sizeof directory - 1] = '\0';
    auto config = std::make_unique<PluginConfig>(std::string(directory) + "telectl.ini");
    config->load();
    if (!config->unreadableFile().empty())
        s.log("cannot read " + config->filePath() + " (" + config->unreadableFile() +
              "): running on default settings; the file is left as it is");
    for (const std::string& problem : config->problems()) s.log(problem);

    // The ports open first, so that a port in use leaves the plug-in inert before anything is built; clients are
    // taken on last, once the processors that greet them and know the commands exist.
    LineServer::ListenOptions options;
    options.address = config->listenAddress();
    options.allowedClients = config->allowedClients();
    options.acceptAtOnce = false;
    auto commandServer = std::make_unique<CommandServer>(config->commandPort(), options);
    if (!commandServer->listening() && options.address != 0 && options.address != PluginConfig::kLoopbackAddress) {
        // An address this machine does not have (yet) is a value that cannot be used, like a malformed one.
        s.log(commandServer->error() + "; listening on the loopback (127.0.0.1) only");
        options.address = PluginConfig::kLoopbackAddress;
        commandServer = std::make_unique<CommandServer>(config->commandPort(), options);
    }
    auto statusServer =
        commandServer->listening() ? std::make_unique<LineServer>(config->statusPort(), options) : nullptr;
    if (!commandServer->listening() || !statusServer->listening()) {
        // Without both ports the plug-in stays inert: no processor exists for commands or events to reach.
        const bool commandFailed = !commandServer->listening();
        const int32_t port = commandFailed ? config->commandPort() : config->statusPort();
        const std::string why = commandFailed ? commandServer->error() : statusServer->error();
        s.log(std::string("cannot open the ") + (commandFailed ? "command" : "status") + " port " +
              std::to_string(port) + ": " + why + "; remote control is not available");
        statusServer.reset();
        commandServer.reset();
        std::unique_lock routingLock(s.routing);
        s.config = std::move(config);  // still saved at Exit
        return;
    }
    auto logger = [host = s.host](const std::string& message) { host.logMessage(kPluginName, message.c_str(), 0); };
    commandServer->setLogger(logger);
    statusServer->setLogger(logger);

    auto devices = std::make_unique<DeviceCommandProcessor>(s.host, *commandServer, *statusServer, *config);
    auto general = std::make_unique<GeneralCommandProcessor>(s.host, *commandServer, *devices, *config);

    std::unique_lock routingLock(s.routing);
    s.config = std::move(config);
    s.commandServer = std::move(commandServer);
    s.statusServer = std::move(statusServer);
    s.devices = std::move(devices);
    s.general = std::move(general);
    s.statusServer->start();
    s.commandServer->start();
}

void HOST_CALL onExit(int32_t) {
    state().stop();
}

// Runs fn(record) for the device the event names, when the plug-in is running and knows that device.
template <class Fn>
void routeToDevice(int32_t device, Fn fn) {
    PluginState& s = state();
    std::shared_lock routingLock(s.routing);
    if (!s.devices) return;
    if (DeviceRecord* record = s.devices->deviceById(device)) fn(*record);
}

void HOST_CALL onInfoMessage(int32_t device) {
    int32_t value = 0;
    const char* text = "";
    state().host.getInfoMessage(device, &value, &text);
    if (device == -1) return;
    const std::string message = text ? text : "";
    routeToDevice(device, [&](DeviceRecord& record) { record.onInfoMessage(message, value); });
}

void HOST_CALL onAcqStarted(int32_t device) {
    routeToDevice(device, [](DeviceRecord& record) { record.onAcqStarted(); });
}

void HOST_CALL onAcqCompleted(int32_t device) {
    routeToDevice(device, [](DeviceRecord& record) { record.onAcqCompleted(); });
}

void HOST_CALL onDeviceChanged(int32_t device) {
    routeToDevice(device, [](DeviceRecord& record) { record.onDeviceChanged(); });
}

void HOST_CALL onDacsSet(int32_t device) {
    routeToDevice(device, [](DeviceRecord& record) { record.onDacsSet(); });
}

void HOST_CALL onNewDevice(int32_t device) {
    PluginState& s = state();
    std::shared_lock routingLock(s.routing);
    if (!s.devices || !s.general) return;
    s.devices->addDevice(device);
    s.general->newDeviceNotification();
}

}  // namespace
}  // namespace telectl

HOST_PLUGIN_EXPORT int32_t HOST_CALL InitDtxPlugin(host::HostTable* table) {
    using namespace telectl;
    const int32_t version = table ? static_cast<int32_t>(table->words[host::kVersion]) : -1;
    if (version != host::kInterfaceVersion) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Plugin \"%s\" was compiled with header files ver. %d, this version is %d, please recompile "
                      "the plugin.",
                      kPluginName, host::kInterfaceVersion, version);
        platform::showWarningBox("Plugin version check failed", text);
        // The host's log keeps the reason where no one watches standard error.
        if (table) host::HostView(table).logMessage(kPluginName, text, 0);
        return -1;
    }
    PluginState& s = state();
    s.host = host::HostView(table);
    s.host.registerEventHandler("dtxmgr", "Start", &onStart, nullptr);
    s.host.registerEventHandler("dtxmgr", "Exit", &onExit, nullptr);
    s.host.registerEventHandler("dtxctrl", "InfoMsg", &onInfoMessage, nullptr);
    s.host.registerEventHandler("dtxctrl", "AcqStarted", &onAcqStarted, nullptr);
    s.host.registerEventHandler("dtxctrl", "AcqCompleted", &onAcqCompleted, nullptr);
    s.host.registerEventHandler("dtxctrl", "DtxDevChanged", &onDeviceChanged, nullptr);
    s.host.registerEventHandler("dtxctrl", "DtxDevNew", &onNewDevice, nullptr);
    s.host.registerEventHandler("dtxctrl", "DACs set", &onDacsSet, nullptr);
    return 0;
}
