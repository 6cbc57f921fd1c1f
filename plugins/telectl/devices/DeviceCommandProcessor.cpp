/*
 * Keeps one DeviceRecord per host device in a deque guarded by a shared mutex, and publishes
 * itself through a process-wide atomic pointer that the command handlers read. The constructor
 * first enumerates the host's devices and builds the USB switch list. It then stores the pointer
 * and only after that registers the device commands, so a dispatched handler finds a complete
 * processor. runSelected turns the first argument word into one record or into all of them and
 * runs the operation, whose data lines go out through deviceReply or sendLine. The destructor
 * withdraws the pointer before it destroys the records.
 */
#include "plugins/telectl/devices/DeviceCommandProcessor.h"

#include <new>

#include "plugins/telectl/devices/DeviceCommands.h"
#include "plugins/telectl/net/CommandServer.h"
#include "plugins/telectl/protocol/ArgumentSplitter.h"
#include "plugins/telectl/protocol/ErrorCode.h"
#include "plugins/telectl/protocol/NumberText.h"

namespace telectl {
namespace {
// Stored by the constructor and cleared by the destructor only while it still names that
// processor, so destroying an older processor never clears a newer one's registration.
std::atomic<DeviceCommandProcessor*> currentProcessor{nullptr};
// Bounds the enumeration, so a host that keeps answering 0 cannot keep the constructor in its
// loop.
constexpr int kMaxEnumeratedDevices = 1024;
}  // namespace

DeviceCommandProcessor* DeviceCommandProcessor::instance() {
    return currentProcessor.load();
}

DeviceCommandProcessor::DeviceCommandProcessor(host::HostView host, CommandServer& commandServer,
                                               LineServer& statusServer, PluginConfig& config)
    : host_(host), commandServer_(commandServer), statusServer_(statusServer), config_(config) {
    int32_t id = -1;
    int32_t result = host_.getFirstDevice(&id);
    // Stops at the host's first nonzero result or at the first record that cannot be allocated;
    // the devices appended up to then stay.
    for (int n = 0; result == 0 && n < kMaxEnumeratedDevices; ++n) {
        if (addDevice(id) != 0) break;
        result = host_.getNextDevice(&id);
    }
    // The switch list exists before any handler can reach this processor.
    usbSwitches_ = std::make_unique<UsbSwitchList>(host_, config_);
    currentProcessor.store(this);
    for (const auto& [name, handler] : deviceCommands()) {
        if (handler) commandServer_.registerCommand(name, handler);
    }
}

DeviceCommandProcessor::~DeviceCommandProcessor() {
    DeviceCommandProcessor* self = this;
    // The exchange succeeds only while the pointer equals this; on a mismatch self receives the
    // current value and is not used again.
    currentProcessor.compare_exchange_strong(self, nullptr);
    std::unique_lock lock(devicesMutex_);
    // Records are reset one by one in list order while devicesMutex_ is held exclusively, and each
    // record's destructor aborts its acquisition.
    for (auto& record : devices_) record.reset();
    devices_.clear();
    usbSwitches_.reset();
}

int32_t DeviceCommandProcessor::addDevice(int32_t hostId) {
    std::unique_ptr<DeviceRecord> record;
    try {
        // The record is built before devicesMutex_ is taken, so readers of the list are not held
        // up while its constructor talks to the host. Only bad_alloc becomes kError; any other
        // exception propagates.
        record = std::make_unique<DeviceRecord>(host_, hostId, commandServer_, statusServer_, config_);
    } catch (const std::bad_alloc&) {
        return kError;
    }
    const std::string name = record->name();
    std::unique_lock lock(devicesMutex_);
    devices_.push_back(std::move(record));
    // The host device id, which the selector takes as the list position: the record the host's device events
    // reach (the first of that id), also after the host announced a device once more.
    deviceNames_[name] = hostId;
    return 0;
}

int32_t DeviceCommandProcessor::deviceCount() const {
    std::shared_lock lock(devicesMutex_);
    return static_cast<int32_t>(devices_.size());
}

DeviceRecord* DeviceCommandProcessor::device(int32_t number) const {
    std::shared_lock lock(devicesMutex_);
    // Negative numbers and positions past the end give null, which runSelected reports as
    // kDeviceIdOutOfRange.
    if (number < 0 || static_cast<size_t>(number) >= devices_.size()) return nullptr;
    return devices_[static_cast<size_t>(number)].get();
}

DeviceRecord* DeviceCommandProcessor::deviceById(int32_t hostId) const {
    std::shared_lock lock(devicesMutex_);
    for (const auto& record : devices_) {
        // Linear scan; when two records share an id, the earlier appended one is returned.
        if (record->deviceId() == hostId) return record.get();
    }
    return nullptr;
}

void DeviceCommandProcessor::tick() {
    // Pointers are copied under the shared lock and ticked after it is released, so a slow tick
    // never blocks addDevice; records are not removed while the processor lives.
    std::vector<DeviceRecord*> records;
    {
        std::shared_lock lock(devicesMutex_);
        for (const auto& record : devices_) records.push_back(record.get());
    }
    for (DeviceRecord* record : records) record->tick();
}

int32_t DeviceCommandProcessor::runSelected(const char* arguments, const DeviceOperation& operation) {
    const std::string text = arguments ? arguments : "";
    if (text.empty()) return kDeviceIdMissing;
    std::vector<std::string> words = splitArguments(text, " ");
    if (words.empty()) return kDeviceIdMissing;  // blanks only
    // For "all" the selector word is dropped and the operation runs on positions 0 upward.
    // deviceCount() is re-read on each pass, so a device appended meanwhile is included. The first
    // nonzero result stops the loop and the command yields 1, not that code. While the loop runs,
    // allDevices_ makes deviceReply prefix the lines.
    if (words.front() == "all") {
        words.erase(words.begin());
        allDevices_ = true;
        int32_t result = 0;
        for (int32_t n = 0; n < deviceCount(); ++n) {
            if (operation(*device(n), n, words) != 0) {
                result = 1;
                break;
            }
        }
        allDevices_ = false;
        return result;
    }
    int32_t number = 0;
    {
        std::shared_lock lock(devicesMutex_);
        // A name is tried before a number, so a device named "3" wins over position 3. The mapped
        // host id is then taken as the position: for example, a name added with host id 2 selects
        // device(2).
        auto it = deviceNames_.find(words.front());
        if (it != deviceNames_.end())
            number = it->second;
        else if (!readInt(words.front().c_str(), number))
            return kInvalidDeviceId;
    }
    // Called after the block's lock is gone, because device() takes the shared lock itself.
    DeviceRecord* record = device(number);
    if (record == nullptr) return kDeviceIdOutOfRange;
    words.erase(words.begin());
    return operation(*record, number, words);
}

int DeviceCommandProcessor::deviceReply(const DeviceRecord& record, const std::string& text) {
    if (allDevices_) return commandServer_.sendLine(record.linePrefix() + text);
    return commandServer_.sendLine(text);
}

int DeviceCommandProcessor::sendLine(const std::string& text) {
    return commandServer_.sendLine(text);
}

}  // namespace telectl
