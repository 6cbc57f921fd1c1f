// Handlers of the device commands. They reach the processor through its process-wide instance, which exists
// whenever the command server dispatches to them.
#include "plugins/telectl/devices/DeviceCommands.h"

#include "plugins/telectl/devices/DeviceCommandProcessor.h"
#include "plugins/telectl/protocol/ArgumentSplitter.h"
#include "plugins/telectl/protocol/NumberText.h"

namespace telectl {
namespace {

using Words = std::vector<std::string>;

template <class Operation>
int32_t selected(const char* arguments, Operation operation) {
    DeviceCommandProcessor* processor = DeviceCommandProcessor::instance();
    if (processor == nullptr) return -1;
    return processor->runSelected(arguments, [&](DeviceRecord& record, int32_t number, const Words& words) {
        return operation(*processor, record, number, words);
    });
}

int32_t getDevCount(const char*, const char*, char*, int32_t*) {
    DeviceCommandProcessor* processor = DeviceCommandProcessor::instance();
    if (processor == nullptr) return -1;
    processor->sendLine(writeInt(processor->deviceCount()));
    return 0;
}

int32_t getDevName(const char*, const char* arguments, char*, int32_t*) {
    return selected(arguments, [](DeviceCommandProcessor& p, DeviceRecord& record, int32_t number, const Words&) {
        p.sendLine(writeInt(static_cast<uint32_t>(number)) + "=" + record.name());
        return 0;
    });
}

int32_t getChipsCount(const char*, const char* arguments, char*, int32_t*) {
    return selected(arguments, [](DeviceCommandProcessor& p, DeviceRecord& record, int32_t, const Words&) {
        p.deviceReply(record, writeInt(record.chipCount()));
        return 0;
    });
}

int32_t findNewDevices(const char*, const char*, char*, int32_t*) {
    DeviceCommandProcessor* processor = DeviceCommandProcessor::instance();
    if (processor == nullptr) return -1;
    return processor->host().findNewDevices();
}

int32_t reconnectDevice(const char*, const char* arguments, char*, int32_t*) {
    return selected(arguments, [](DeviceCommandProcessor& p, DeviceRecord& record, int32_t, const Words&) {
        return p.host().reconnectDevice(record.deviceId()) != 0 ? -1 : 0;
    });
}

}  // namespace

const std::vector<std::pair<std::string, CommandHandler>>& deviceCommands() {
    static const std::vector<std::pair<std::string, CommandHandler>> commands = {
        {"start", nullptr},
        {"getdevcount", &getDevCount},
        {"abort", nullptr},
        {"setval", nullptr},
        {"getval", nullptr},
        {"getdacs", nullptr},
        {"getchipscount", &getChipsCount},
        {"listvariables", nullptr},
        {"loaddacs", nullptr},
        {"savedacs", nullptr},
        {"setdefaultdacs", nullptr},
        {"getdevname", &getDevName},
        {"loadvariables", nullptr},
        {"savevariables", nullptr},
        {"switchdevice", nullptr},
        {"reloadswitches", nullptr},
        {"listconstants", nullptr},
        {"listusbswitchdevices", nullptr},
        {"findnewdevices", &findNewDevices},
        {"getlastframe", nullptr},
        {"addconstant", nullptr},
        {"reconnectdevice", &reconnectDevice},
    };
    return commands;
}

}  // namespace telectl
