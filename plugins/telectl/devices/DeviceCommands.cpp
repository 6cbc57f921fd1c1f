// Handlers of the device commands. They reach the processor through its process-wide instance, which exists
// whenever the command server dispatches to them.
#include "plugins/telectl/devices/DeviceCommands.h"

#include "plugins/telectl/devices/DeviceCommandProcessor.h"
#include "plugins/telectl/protocol/ArgumentSplitter.h"
#include "plugins/telectl/protocol/ErrorCode.h"
#include "plugins/telectl/protocol/NumberText.h"

namespace telectl {
namespace {

using Words = std::vector<std::string>;

// Adapts a per-device lambda to runSelected. It fetches the processor, returns kError when none
// exists, and passes the processor along with the record, number and remaining words. Capturing by
// reference is enough because runSelected calls the operation before it returns.
template <class Operation>
int32_t selected(const char* arguments, Operation operation) {
    DeviceCommandProcessor* processor = DeviceCommandProcessor::instance();
    if (processor == nullptr) return kError;
    return processor->runSelected(arguments, [&](DeviceRecord& record, int32_t number, const Words& words) {
        return operation(*processor, record, number, words);
    });
}

// Arguments are ignored; the reply is the record count as decimal text.
int32_t getDevCount(const char*, const char*, char*, int32_t*) {
    DeviceCommandProcessor* processor = DeviceCommandProcessor::instance();
    if (processor == nullptr) return kError;
    processor->sendLine(writeInt(processor->deviceCount()));
    return 0;
}

int32_t getDevName(const char*, const char* arguments, char*, int32_t*) {
    return selected(arguments, [](DeviceCommandProcessor& p, DeviceRecord& record, int32_t number, const Words&) {
        // The reply is number=name through sendLine, without a DEV prefix even under "all": two
        // devices named det and cam give "0=det" and "1=cam".
        p.sendLine(writeInt(static_cast<uint32_t>(number)) + "=" + record.name());
        return 0;
    });
}

int32_t getChipsCount(const char*, const char* arguments, char*, int32_t*) {
    return selected(arguments, [](DeviceCommandProcessor& p, DeviceRecord& record, int32_t, const Words&) {
        // deviceReply adds the DEV[name] prefix only while a command runs for all devices.
        p.deviceReply(record, writeInt(record.chipCount()));
        return 0;
    });
}

int32_t startAcquisition(const char*, const char* arguments, char*, int32_t*) {
    // The result of start is the command's result; under "all", a start the host refuses stops the
    // loop before the later devices.
    return selected(
        arguments, [](DeviceCommandProcessor&, DeviceRecord& record, int32_t, const Words&) { return record.start(); });
}

int32_t abortAcquisition(const char*, const char* arguments, char*, int32_t*) {
    return selected(arguments, [](DeviceCommandProcessor&, DeviceRecord& record, int32_t, const Words&) {
        // abort gives no result, so it never stops an "all" loop.
        record.abort();
        return 0;
    });
}

// The text goes out as it is, also for all devices: a client decodes it without a prefix to strip.
int32_t getLastFrame(const char*, const char* arguments, char*, int32_t*) {
    return selected(arguments, [](DeviceCommandProcessor& p, DeviceRecord& record, int32_t, const Words&) {
        std::string text;
        // An error from lastFrame (-19, -20 or -21) becomes the operation's result, and no line is
        // sent.
        if (int32_t error = record.lastFrame(text)) return error;
        p.sendLine(text);
        return 0;
    });
}

int32_t findNewDevices(const char*, const char*, char*, int32_t*) {
    DeviceCommandProcessor* processor = DeviceCommandProcessor::instance();
    if (processor == nullptr) return kError;
    // Arguments are ignored, and the host's result is returned as it is.
    return processor->host().findNewDevices();
}

int32_t reconnectDevice(const char*, const char* arguments, char*, int32_t*) {
    // The host is given the device number, the record's position in the list.
    return selected(arguments, [](DeviceCommandProcessor& p, DeviceRecord&, int32_t number, const Words&) {
        // Any nonzero host result is turned into kError.
        return p.host().reconnectDevice(number) != 0 ? kError : 0;
    });
}

// NAME=VALUE in the first word: -4 without a word, -9 when the name is empty.
int32_t splitAssignment(const Words& words, std::string& name, std::string& value) {
    // For example, "GAIN=5" gives name GAIN and value 5, and "GAIN" gives GAIN with an empty
    // value.
    if (words.empty()) return kParameterMissing;
    const std::string& word = words.front();
    // Splitting drops the empty piece in front of a leading "=", which would make the value a name.
    const size_t first = word.find_first_not_of(' ');
    // Blanks before the test position are skipped, so " =5" also counts as a missing name.
    if (first == std::string::npos || word[first] == '=') return kVariableMissing;
    const Words pieces = splitArguments(word, "=");
    name = pieces.empty() ? std::string() : pieces[0];
    // Only the first two pieces are used; any further piece is ignored.
    value = pieces.size() > 1 ? pieces[1] : std::string();
    return name.empty() ? kVariableMissing : 0;
}

int32_t setVal(const char*, const char* arguments, char*, int32_t*) {
    return selected(arguments, [](DeviceCommandProcessor&, DeviceRecord& record, int32_t, const Words& words) {
        std::string name, value;
        if (int32_t error = splitAssignment(words, name, value)) return error;
        // The setValue code is the operation's result, for example -10 for an unknown name or -14
        // when the host refused.
        return record.setValue(name, value);
    });
}

int32_t getVal(const char*, const char* arguments, char*, int32_t*) {
    return selected(arguments, [](DeviceCommandProcessor& p, DeviceRecord& record, int32_t, const Words& words) {
        std::string name, value;
        if (int32_t error = splitAssignment(words, name, value)) return error;
        std::string text;
        // An unknown name yields -10 here, after the assignment itself has been checked.
        if (int32_t error = record.getValue(name, text)) return error;
        p.deviceReply(record, text);
        return 0;
    });
}

int32_t getDacs(const char*, const char* arguments, char*, int32_t*) {
    return selected(arguments, [](DeviceCommandProcessor& p, DeviceRecord& record, int32_t, const Words& words) {
        // A missing chip word gives -4 and a word that is not an integer gives kInvalidParameter;
        // dacLines then rejects chips outside the device's range with -8.
        if (words.empty()) return kParameterMissing;
        int32_t chip = 0;
        if (!readInt(words.front().c_str(), chip)) return kInvalidParameter;
        std::vector<std::string> lines;
        if (int32_t error = record.dacLines(chip, lines)) return error;
        // All three lines of each DAC go out through deviceReply, so each of them carries the
        // prefix under "all".
        for (const auto& line : lines) p.deviceReply(record, line);
        return 0;
    });
}

int32_t listVariables(const char*, const char* arguments, char*, int32_t*) {
    return selected(arguments, [](DeviceCommandProcessor& p, DeviceRecord& record, int32_t, const Words& words) {
        // Only the first word picks the format ("values", "detail", or names only otherwise). The
        // lines are sent through sendLine, without the DEV prefix.
        for (const auto& line : record.listVariables(words.empty() ? std::string() : words.front())) p.sendLine(line);
        return 0;
    });
}

int32_t listConstants(const char*, const char* arguments, char*, int32_t*) {
    return selected(arguments, [](DeviceCommandProcessor& p, DeviceRecord& record, int32_t, const Words&) {
        for (const auto& line : record.listConstants()) p.sendLine(line);
        return 0;
    });
}

int32_t addConstant(const char*, const char* arguments, char*, int32_t*) {
    return selected(arguments, [](DeviceCommandProcessor&, DeviceRecord& record, int32_t, const Words& words) {
        std::string name, value;
        if (int32_t error = splitAssignment(words, name, value)) return error;
        // addConstant has no result, so a well-formed assignment always yields 0.
        record.addConstant(name, value);
        return 0;
    });
}

int32_t loadDacs(const char*, const char* arguments, char*, int32_t*) {
    return selected(arguments, [](DeviceCommandProcessor&, DeviceRecord& record, int32_t, const Words&) {
        // A busy device gives -22; under "all" that nonzero result stops the loop like any
        // failure.
        return record.loadDacs();
    });
}

int32_t saveDacs(const char*, const char* arguments, char*, int32_t*) {
    return selected(arguments, [](DeviceCommandProcessor&, DeviceRecord& record, int32_t, const Words&) {
        return record.saveDacs();
    });
}

int32_t setDefaultDacs(const char*, const char* arguments, char*, int32_t*) {
    return selected(arguments, [](DeviceCommandProcessor&, DeviceRecord& record, int32_t, const Words&) {
        return record.setDefaultDacs();
    });
}

int32_t loadVariables(const char*, const char* arguments, char*, int32_t*) {
    return selected(arguments, [](DeviceCommandProcessor&, DeviceRecord& record, int32_t, const Words&) {
        return record.loadVariables();
    });
}

int32_t saveVariables(const char*, const char* arguments, char*, int32_t*) {
    return selected(arguments, [](DeviceCommandProcessor&, DeviceRecord& record, int32_t, const Words&) {
        return record.saveVariables();
    });
}

int32_t switchDevice(const char*, const char* arguments, char*, int32_t*) {
    DeviceCommandProcessor* processor = DeviceCommandProcessor::instance();
    if (processor == nullptr) return kError;
    // Parsed here instead of through runSelected, because the first word names a switch entry, not
    // a device. Any second word other than "on" switches off: "cam1 off" passes false.
    const std::string text = arguments ? arguments : "";
    if (text.empty()) return kDeviceIdMissing;
    const Words words = splitArguments(text, " ");
    // One word alone gives -4.
    if (words.size() < 2) return kParameterMissing;
    return processor->usbSwitches().switchDevice(words[0], words[1] == "on");
}

int32_t reloadSwitches(const char*, const char*, char*, int32_t*) {
    DeviceCommandProcessor* processor = DeviceCommandProcessor::instance();
    if (processor == nullptr) return kError;
    processor->usbSwitches().reload();
    return 0;
}

int32_t listUsbSwitchDevices(const char*, const char*, char*, int32_t*) {
    DeviceCommandProcessor* processor = DeviceCommandProcessor::instance();
    if (processor == nullptr) return kError;
    // Only the names are sent; each entry's position is not used here.
    for (const auto& [name, position] : processor->usbSwitches().entries()) processor->sendLine(name);
    return 0;
}

}  // namespace

// Built once on the first call and returned by reference; the processor's constructor walks it in
// this order to register each word.
const std::vector<std::pair<std::string, CommandHandler>>& deviceCommands() {
    static const std::vector<std::pair<std::string, CommandHandler>> commands = {
        {"start", &startAcquisition},
        {"getdevcount", &getDevCount},
        {"abort", &abortAcquisition},
        {"setval", &setVal},
        {"getval", &getVal},
        {"getdacs", &getDacs},
        {"getchipscount", &getChipsCount},
        {"listvariables", &listVariables},
        {"loaddacs", &loadDacs},
        {"savedacs", &saveDacs},
        {"setdefaultdacs", &setDefaultDacs},
        {"getdevname", &getDevName},
        {"loadvariables", &loadVariables},
        {"savevariables", &saveVariables},
        {"switchdevice", &switchDevice},
        {"reloadswitches", &reloadSwitches},
        {"listconstants", &listConstants},
        {"listusbswitchdevices", &listUsbSwitchDevices},
        {"findnewdevices", &findNewDevices},
        {"getlastframe", &getLastFrame},
        {"addconstant", &addConstant},
        {"reconnectdevice", &reconnectDevice},
    };
    return commands;
}

}  // namespace telectl
