/*
 * Builds one device's mirror from the host and keeps it in step. The constructor, holding the
 * record's recursive lock, names the device, loads its constants and registers block and constant
 * variables. It then sets up DACs when a device exists, adds the hardware items, reads the filter
 * chains and finally reads each acquisition block. setValue resolves "@" references, assigns
 * through the variable table and runs the change action the assignment names, such as sending a
 * block or saving constants, undoing the assignment when the host refuses. Host events update the
 * name, the running flag and the list of unwritten frames. Public methods lock mutex_ and call one
 * another while holding it, which the recursive mutex permits.
 */
#include "plugins/telectl/devices/DeviceRecord.h"

#include <cstring>

#include "plugins/telectl/config/PluginConfig.h"
#include "plugins/telectl/net/LineServer.h"
#include "plugins/telectl/protocol/ErrorCode.h"
#include "plugins/telectl/protocol/NumberText.h"

namespace telectl {
namespace {

// Bounds filter-chain enumeration in the same way the processor bounds device enumeration.
constexpr int kMaxFilterChains = 4096;

std::string fixedText(const char* text, size_t size) {
    // Host structures carry fixed-size char arrays that may be full without a terminator; strnlen
    // stops at the array size, so the copy never reads past it.
    return std::string(text, strnlen(text, size));
}

}  // namespace

DeviceRecord::DeviceRecord(host::HostView host, int32_t deviceId, CommandServer& commandServer,
                           LineServer& statusServer, PluginConfig& config)
    : host_(host),
      deviceId_(deviceId),
      commandServer_(commandServer),
      statusServer_(statusServer),
      config_(config),
      hostModule_(config.useJavaPlugins() ? "jdtxctrlui" : "dtxctrlui") {
    std::lock_guard lock(mutex_);
    timeoutMargin_ = config_.acqTimeOutFactor();
    name_ = computeName();
    constants_ = std::make_unique<ConstantTable>(name_, config_);
    addBlockVariables(variables_, blocks_, filterChainName_);
    for (auto& [constantName, constant] : constants_->constants())
        addConstantVariable(constantName, constant, "STRING|" + constant.options + "|" + constant.description);
    // Id -1 means there is no device, so there are no DACs to ask the host for.
    if (deviceId_ != -1) setUpDacs();
    buildHwItemVariables();
    rebuildFilterChains();
    // The blocks are read last, after rebuildFilterChains, so that reading FiltOutput can map the
    // host's chain index to a chain name.
    for (int i = 0; i < kAcquisitionBlockCount; ++i) getBlock(blockAt(i));
}

DeviceRecord::~DeviceRecord() {
    abort();
}

std::string DeviceRecord::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

int32_t DeviceRecord::chipCount() const {
    std::lock_guard lock(mutex_);
    return chipCount_;
}

std::string DeviceRecord::computeName() {
    host::DeviceInfo info;
    std::memset(&info, 0, sizeof info);
    // When the host cannot describe the device, the current name_ is kept; during construction it
    // is still empty.
    if (host_.getDeviceInfo(deviceId_, &info) != 0) return name_;
    char label[host::kDeviceLabelSize] = {};
    host_.getDeviceLabel(deviceId_, label);
    // Forces a terminator even if the host filled every byte.
    label[sizeof label - 1] = '\0';
    // A label set on the host wins. Otherwise the name is id, interface and chip: id 3, interface
    // USB and chip A1 give "3 USB A1".
    if (label[0] != '\0') return label;
    return std::to_string(deviceId_) + " " + (info.interfaceName ? info.interfaceName : "") + " " +
           fixedText(info.chipId, sizeof info.chipId);
}

std::string DeviceRecord::linePrefix() const {
    // name() takes the lock itself, so deviceReply can call this without holding the record.
    return "DEV[" + name() + "] ";
}

int DeviceRecord::sendStatus(const std::string& message) {
    return statusServer_.sendLine(linePrefix() + message);
}

// ---- events -----------------------------------------------------------------------------------------------

void DeviceRecord::onDeviceChanged() {
    std::lock_guard lock(mutex_);
    name_ = computeName();
}

void DeviceRecord::onAcqStarted() {
    std::lock_guard lock(mutex_);
    running_ = true;
}

void DeviceRecord::onInfoMessage(const std::string& text, int32_t value) {
    // Only host::kFrameNotWritten marks a frame file; every other value is passed on as a plain
    // message.
    if (value != host::kFrameNotWritten) {
        sendStatus("ACQ_MSG: " + text);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // The recent ones are enough: the last completed frame is never many frames behind the host's.
        if (unwrittenFrames_.size() >= kUnwrittenFramesKept) unwrittenFrames_.pop_front();
        unwrittenFrames_.push_back(text);
    }
    // Sent after the lock is released; the list keeps at most kUnwrittenFramesKept names and drops
    // the oldest first.
    sendStatus("ACQ_STATUS: Error frame file not written: " + text);
}

// ---- parameter blocks -------------------------------------------------------------------------------------

int32_t DeviceRecord::getBlock(BlockId block) {
    std::lock_guard lock(mutex_);
    // A failed read returns the host's code and leaves blocks_ unchanged, so the chain name is
    // re-derived only after a successful FiltOutput read. An index that no chain has leaves the
    // name empty.
    const int32_t result = readBlock(blockLink(), block, blocks_);
    if (result == 0 && block == BlockId::FiltOutput) {
        filterChainName_.clear();
        // The map is searched in name order, and the first name carrying the host's index wins.
        for (const auto& [chainName, index] : filterChains_) {
            if (index != blocks_.filtOutput.chainIndex) continue;
            filterChainName_ = chainName;
            break;
        }
    }
    return result;
}

int32_t DeviceRecord::setBlock(BlockId block) {
    std::lock_guard lock(mutex_);
    return writeBlock(blockLink(), block, blocks_);
}

void DeviceRecord::rebuildFilterChains() {
    filterChains_.clear();
    // "None" stands for index 0 and is put back after every clear.
    filterChains_["None"] = 0;
    int32_t index = 0;
    host::FilterChainInfo info{};
    int32_t result = host_.getFirstFilterChain(&index, &info);
    for (int n = 0; result == 0 && n < kMaxFilterChains; ++n) {
        // Keyed by the chain's second name; a later chain with the same name replaces the earlier
        // index.
        filterChains_[fixedText(info.secondName, sizeof info.secondName)] = index;
        // Cleared so the next call's fields cannot carry text from the previous chain.
        info = {};
        result = host_.getNextFilterChain(&index, &info);
    }
}

int32_t DeviceRecord::selectFilterChain() {
    std::lock_guard lock(mutex_);
    // The chain list is re-read first, so the chosen name maps to the host's current index.
    rebuildFilterChains();
    const int32_t before = blocks_.filtOutput.chainIndex;
    blocks_.filtOutput.chainIndex = filterChains_[filterChainName_];  // an unknown name is entered with 0
    if (setBlock(BlockId::FiltOutput) == 0) return 0;
    // On refusal the previous index returns to the mirror, so blocks_ keeps what the device holds.
    blocks_.filtOutput.chainIndex = before;
    return kError;
}

// ---- variables ----------------------------------------------------------------------------------------------

void DeviceRecord::addConstantVariable(const std::string& name, ConstantTable::Constant& constant,
                                       const std::string& description) {
    DeviceVariable v;
    v.type = kTypeString;
    // The variable points at the constant's stored value, so a CONST_ write lands there and its
    // SaveConstants change writes it out; constant GAIN becomes variable CONST_GAIN.
    v.location = &constant.value;
    v.description = description;
    v.change = {ChangeAction::SaveConstants};
    variables_.add("CONST_" + name, std::move(v));
}

int32_t DeviceRecord::saveConstants() {
    std::lock_guard lock(mutex_);
    constants_->saveDeviceSection();
    return 0;
}

int32_t DeviceRecord::runChange(const ChangeAction& change) {
    switch (change.kind) {
        case ChangeAction::SendBlock:
            return setBlock(change.block);
        case ChangeAction::SelectFilterChain:
            return selectFilterChain();
        case ChangeAction::SaveConstants:
            return saveConstants();
        case ChangeAction::SaveDacs:
            return saveDacs();
        case ChangeAction::None:
            break;
    }
    return 0;
}

int32_t DeviceRecord::getValue(const std::string& name, std::string& out) {
    std::lock_guard lock(mutex_);
    const DeviceVariable* v = variables_.find(name);
    if (v == nullptr) return kInvalidVariable;
    // A hardware item has no local copy and is read from the host on each call.
    if (v->type == kTypeUnknown) return readHwValue(*v, out);
    return VariableTable::format(*v, out);
}

int32_t DeviceRecord::setValue(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    const DeviceVariable* v = variables_.find(name);
    if (v == nullptr) return kInvalidVariable;
    std::string text = value;
    // "@LOW" takes the value of CONST_LOW, or failing that the option label LOW; when neither
    // exists, the result is kInvalidValue.
    if (!text.empty() && text[0] == '@') {
        const std::string reference = text.substr(1);
        std::string found;
        if (getValue("CONST_" + reference, found) != 0 && constants_->lookupOptionLabel(reference, found) != 0)
            return kInvalidValue;
        text = found;
    }
    // A hardware item is written straight to the host, bypassing the table and the change actions.
    if (v->type == kTypeUnknown) return writeHwValue(*v, text);
    const Assignment assignment = variables_.assign(name, text);
    // A value equal to the current one returns without running the change, so repeating a setval
    // does not re-send the block.
    if (assignment.error != 0 || !assignment.changed) return assignment.error;
    const int32_t result = runChange(assignment.change);
    if (result == 0) return 0;
    // A save deferred for a busy device keeps the value for later; anything the host refused is taken back,
    // so that what telectl shows is what the device holds.
    if (result != kDacsSaveDeferred) VariableTable::undo(assignment);
    return kErrorChangingVariable;
}

std::vector<std::string> DeviceRecord::listVariables(const std::string& option) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const auto& [name, v] : variables_.entries()) {
        if (option == "values") {
            std::string value;
            // "values" reads every variable, hardware items from the host included; a value that
            // cannot be read is listed empty.
            if (getValue(name, value) != 0) value.clear();
            lines.push_back(name + "=" + value);
        } else if (option == "detail") {
            // E marks an editable variable and R a read-only one.
            lines.push_back(name + "|" + writeReal(v.minimum) + "|" + writeReal(v.maximum) + "|" +
                            (v.editable ? "E" : "R") + "|" + v.description + "|");
        } else {
            lines.push_back(name);
        }
    }
    return lines;
}

std::vector<std::string> DeviceRecord::listConstants() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const auto& [name, constant] : constants_->constants()) lines.push_back(name + "=" + constant.value);
    for (const auto& [label, value] : constants_->optionLabels()) lines.push_back(label + "=" + value);
    return lines;
}

void DeviceRecord::addConstant(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    // The CONST_ variable points into the constant that addConstant stores and returns.
    addConstantVariable(name, constants_->addConstant(name, value), "STRING");
}

std::string DeviceRecord::expandConstants(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::string result, name;
    bool inside = false;
    // Names between '$' pairs are looked up as CONST_ name, then as a variable, then as an option
    // label: with constant X=5, "a$X$b" becomes "a5b", and an unresolved name stays as "$X$".
    for (char c : text) {
        if (c != '$') {
            (inside ? name : result) += c;
            continue;
        }
        if (!inside) {
            inside = true;
            continue;
        }
        std::string resolved;
        if (getValue("CONST_" + name, resolved) != 0 && getValue(name, resolved) != 0 &&
            constants_->lookupOptionLabel(name, resolved) != 0)
            resolved = "$" + name + "$";
        result += resolved;
        name.clear();
        inside = false;
    }
    return result;
}

int32_t DeviceRecord::loadVariables() {
    std::lock_guard lock(mutex_);
    // Only kError counts as failure, so a load deferred for a busy device does not fail the call.
    bool failed = loadDacs() == kError;
    // getBlock comes before || failed, so every block is read even after an earlier failure.
    for (int i = 0; i < kBlockCount; ++i) failed = getBlock(blockAt(i)) != 0 || failed;
    return failed ? kError : 0;
}

int32_t DeviceRecord::saveVariables() {
    std::lock_guard lock(mutex_);
    // As in loadVariables, only kError from the DAC save fails the call, so a deferred save counts
    // as success.
    bool failed = saveDacs() == kError;
    for (int i = 0; i < kBlockCount; ++i) {
        if (setBlock(blockAt(i)) == 0) continue;
        failed = true;
        getBlock(blockAt(i));  // show what the device kept
    }
    return failed ? kError : 0;
}

}  // namespace telectl
