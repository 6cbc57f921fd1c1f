#include "plugins/telectl/devices/DeviceRecord.h"

#include <cctype>
#include <cfloat>
#include <cstring>
#include <new>

#include "plugins/telectl/config/PluginConfig.h"
#include "plugins/telectl/net/CommandServer.h"
#include "plugins/telectl/net/LineServer.h"
#include "plugins/telectl/protocol/NumberText.h"

namespace telectl {
namespace {

constexpr double kIntMin = -2147483648.0;
constexpr double kIntMax = 2147483647.0;
constexpr double kDoubleMin = DBL_MIN;
constexpr double kDoubleMax = DBL_MAX;

constexpr int32_t kHwBufferSize = 1024;
// A host that asks for more than this for one hardware item is not believed.
constexpr int32_t kHwBufferLimit = 16 * 1024 * 1024;
constexpr int kMaxFilterChains = 4096;

const char* const kTypeAndFrames = "I32|Frames,Integral,Integral counting,Test pulses";
const char* const kYesNo = "BOOL|Yes,No";
const char* const kRepeatCount = "I32||0 = infinity";
const char* const kFileModes =
    "I32|ASCII Matrix,ASCII Table[X.C],ASCII Table[X.Y.C],Binary matrix,Binary Table[X.C],Binary Table[X.Y.C],"
    "No file";
const char* const kRepeatOutput = "I32|File suffix,Separated dir.";
const char* const kRepeatDigits = "I32||0=Autodetect";
const char* const kRepeatStart = "I32|Always from 0,Continue";
const char* const kColorMaps = "I32|Grey,Jet,Hot,Cool";
const char* const kImageOutputs = "I32|None,Raw,Filtered,Raw+Filtered";
const char* const kRangeTypes = "I32|Min-Max,Manual,Smart";
const char* const kIntegralOutputs = "I32|None,Data,Image,Data+Image";

// Reads an unsigned decimal the way a text stream extracts one: leading white space, an optional sign (a minus
// wraps modulo 2^32), digits; trailing text ignored. No digit or a magnitude above `max` fails.
bool readUnsigned(const std::string& text, uint64_t max, uint32_t& out) {
    const char* p = text.c_str();
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return false;
    uint64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
        if (magnitude > max) return false;
    }
    const uint32_t value = static_cast<uint32_t>(magnitude);
    if (negative && value != 0) {
        if (max < 0xFFFFFFFFull) return false;  // a 16-bit setting has no negative form
        out = 0u - value;
    } else {
        out = value;
    }
    return true;
}

void hwRange(int32_t type, double& minimum, double& maximum) {
    switch (type) {
        case kTypeBool:
            minimum = 0, maximum = 1;
            break;
        case kTypeChar:
            minimum = -128, maximum = 127;
            break;
        case kTypeUChar:
        case kTypeByte:
            minimum = 0, maximum = 255;
            break;
        case kTypeI16:
            minimum = -32768, maximum = 32767;
            break;
        case kTypeU16:
            minimum = 0, maximum = 65535;
            break;
        case kTypeI32:
            minimum = kIntMin, maximum = kIntMax;
            break;
        case kTypeU32:
            minimum = 0, maximum = 4294967295.0;
            break;
        case kTypeFloat:
            minimum = 1.1754943508222875e-38, maximum = 3.4028234663852886e38;
            break;
        case kTypeDouble:
            minimum = kDoubleMin, maximum = kDoubleMax;
            break;
        default:
            minimum = 0, maximum = 0;
            break;
    }
}

int32_t clampType(int32_t type) {
    return type < 0 || type > kTypeUnknown ? kTypeUnknown : type;
}

std::string fixedText(const char* text, size_t size) {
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
    buildAcquisitionVariables();
    for (auto& [constantName, constant] : constants_->constants())
        addConstantVariable(constantName, constant, "STRING|" + constant.options + "|" + constant.description);
    if (deviceId_ != -1) setUpDacs();
    buildHwItemVariables();
    rebuildFilterChains();
    getAcqPars();
    getAcqRepeat();
    getRawOutput();
    getFiltOutput();
    getRepOutputPars();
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
    if (host_.getDeviceInfo(deviceId_, &info) != 0) return name_;
    char label[host::kDeviceLabelSize] = {};
    host_.getDeviceLabel(deviceId_, label);
    label[sizeof label - 1] = '\0';
    if (label[0] != '\0') return label;
    return std::to_string(deviceId_) + " " + (info.interfaceName ? info.interfaceName : "") + " " +
           fixedText(info.chipId, sizeof info.chipId);
}

std::string DeviceRecord::linePrefix() const {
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

void DeviceRecord::onInfoMessage(const std::string& text, int32_t) {
    sendStatus("ACQ_MSG: " + text);
}

void DeviceRecord::onAcqCompleted() {
    bool savePending;
    {
        std::lock_guard lock(mutex_);
        savePending = dacSavePending_;
    }
    if (savePending)
        runDeferredSave();
    else
        runDeferredLoad();
}

void DeviceRecord::onDacsSet() {
    runDeferredLoad();
}

// ---- parameter blocks -------------------------------------------------------------------------------------

template <class Block>
int32_t DeviceRecord::getBlock(const char* function, Block& block) {
    int32_t id = deviceId_;
    Block received = block;
    const int32_t result = host_.callFunction(hostModule_.c_str(), function, &id, &received);
    if (result == 0) block = received;
    return result;
}

template <class Block>
int32_t DeviceRecord::setBlock(const char* function, const Block& block) {
    host::SetRecord<Block> record{deviceId_, block};
    return host_.callFunction(hostModule_.c_str(), function, &record, nullptr);
}

int32_t DeviceRecord::getAcqPars() {
    std::lock_guard lock(mutex_);
    return getBlock("GetAcqPars", acqPars_);
}
int32_t DeviceRecord::setAcqPars() {
    std::lock_guard lock(mutex_);
    return setBlock("SetAcqPars", acqPars_);
}
int32_t DeviceRecord::getAcqRepeat() {
    std::lock_guard lock(mutex_);
    return getBlock("GetAcqRepeat", acqRepeat_);
}
int32_t DeviceRecord::setAcqRepeat() {
    std::lock_guard lock(mutex_);
    return setBlock("SetAcqRepeat", acqRepeat_);
}
int32_t DeviceRecord::getRepOutputPars() {
    std::lock_guard lock(mutex_);
    return getBlock("GetRepOutputPars", repOutputPars_);
}
int32_t DeviceRecord::setRepOutputPars() {
    std::lock_guard lock(mutex_);
    return setBlock("SetRepOutputPars", repOutputPars_);
}
int32_t DeviceRecord::getImgPars() {
    std::lock_guard lock(mutex_);
    return getBlock("GetImgPars", imgPars_);
}
int32_t DeviceRecord::setImgPars() {
    std::lock_guard lock(mutex_);
    return setBlock("SetImgPars", imgPars_);
}
int32_t DeviceRecord::getImgRanges() {
    std::lock_guard lock(mutex_);
    return getBlock("GetImgRanges", imgRanges_);
}
int32_t DeviceRecord::setImgRanges() {
    std::lock_guard lock(mutex_);
    return setBlock("SetImgRanges", imgRanges_);
}
int32_t DeviceRecord::getIncIntegral() {
    std::lock_guard lock(mutex_);
    return getBlock("GetIncIntegral", incIntegral_);
}
int32_t DeviceRecord::setIncIntegral() {
    std::lock_guard lock(mutex_);
    return setBlock("SetIncIntegral", incIntegral_);
}

int32_t DeviceRecord::getRawOutput() {
    std::lock_guard lock(mutex_);
    host::RawOutput block{rawOutput_.enabled, rawOutput_.mode, nullptr};
    const int32_t result = getBlock("GetRawOutput", block);
    if (result == 0) {
        rawOutput_.enabled = block.enabled;
        rawOutput_.mode = block.mode;
        rawOutput_.fileName = block.fileName ? block.fileName : "";
    }
    return result;
}

int32_t DeviceRecord::setRawOutput() {
    std::lock_guard lock(mutex_);
    // The host sees our own zero-terminated text, valid for the whole call; it copies what it keeps.
    std::string fileName = rawOutput_.fileName;
    return setBlock("SetRawOutput", host::RawOutput{rawOutput_.enabled, rawOutput_.mode, fileName.data()});
}

int32_t DeviceRecord::getFiltOutput() {
    std::lock_guard lock(mutex_);
    host::FiltOutput block{filtOutput_.chainIndex, filtOutput_.mode, nullptr};
    const int32_t result = getBlock("GetFiltOutput", block);
    if (result == 0) {
        filtOutput_.chainIndex = block.chainIndex;
        filtOutput_.mode = block.mode;
        filtOutput_.fileName = block.fileName ? block.fileName : "";
        filterChainName_.clear();
        for (const auto& [chainName, index] : filterChains_) {
            if (index != filtOutput_.chainIndex) continue;
            filterChainName_ = chainName;
            break;
        }
    }
    return result;
}

int32_t DeviceRecord::setFiltOutput() {
    std::lock_guard lock(mutex_);
    std::string fileName = filtOutput_.fileName;
    return setBlock("SetFiltOutput", host::FiltOutput{filtOutput_.chainIndex, filtOutput_.mode, fileName.data()});
}

void DeviceRecord::rebuildFilterChains() {
    filterChains_.clear();
    filterChains_["None"] = 0;
    int32_t index = 0;
    host::FilterChainInfo info{};
    int32_t result = host_.getFirstFilterChain(&index, &info);
    for (int n = 0; result == 0 && n < kMaxFilterChains; ++n) {
        filterChains_[fixedText(info.secondName, sizeof info.secondName)] = index;
        info = {};
        result = host_.getNextFilterChain(&index, &info);
    }
}

int32_t DeviceRecord::selectFilterChain() {
    std::lock_guard lock(mutex_);
    rebuildFilterChains();
    filtOutput_.chainIndex = filterChains_[filterChainName_];  // an unknown name is entered with 0
    setFiltOutput();
    return 0;
}

// ---- variables ----------------------------------------------------------------------------------------------

void DeviceRecord::buildAcquisitionVariables() {
    struct Row {
        const char* name;
        int32_t type;
        double minimum, maximum;
        void* location;
        ChangeAction action;
        const char* description;
    };
    const Row rows[] = {
        {"ACQ_AcqType", kTypeI32, kIntMin, kIntMax, &acqPars_.acqType, &DeviceRecord::setAcqPars, kTypeAndFrames},
        {"ACQ_AcqCount", kTypeI32, kIntMin, kIntMax, &acqPars_.acqCount, &DeviceRecord::setAcqPars, "I32"},
        {"ACQ_AcqTime", kTypeDouble, kDoubleMin, kDoubleMax, &acqPars_.acqTime, &DeviceRecord::setAcqPars, "DOUBLE"},
        {"ACQ_RepeatEnabled", kTypeBool, 0, 1, &acqRepeat_.repeatEnabled, &DeviceRecord::setAcqRepeat, kYesNo},
        {"ACQ_RepeatCount", kTypeI32, kIntMin, kIntMax, &acqRepeat_.repeatCount, &DeviceRecord::setAcqRepeat,
         kRepeatCount},
        {"ACQ_RepeatDelay", kTypeDouble, kDoubleMin, kDoubleMax, &acqRepeat_.repeatDelay, &DeviceRecord::setAcqRepeat,
         "DOUBLE"},
        {"ACQ_FileOutputEnabled", kTypeBool, 0, 1, &rawOutput_.enabled, &DeviceRecord::setRawOutput, kYesNo},
        {"ACQ_FileOutputMode", kTypeI32, 0, 6, &rawOutput_.mode, &DeviceRecord::setRawOutput, kFileModes},
        {"ACQ_FileName", kTypeUChar, 0, 0, &rawOutput_.fileName, &DeviceRecord::setRawOutput, "STRING"},
        {"ACQ_FiltOutputMode", kTypeI32, 0, 6, &filtOutput_.mode, &DeviceRecord::setFiltOutput, kFileModes},
        {"ACQ_FiltFileName", kTypeUChar, 0, 0, &filtOutput_.fileName, &DeviceRecord::setFiltOutput, "STRING"},
        {"ACQ_FiltChain", kTypeString, 0, 0, &filterChainName_, &DeviceRecord::selectFilterChain, "STRING"},
        {"ACQ_RepeatOutputType", kTypeI32, kIntMin, kIntMax, &repOutputPars_.outputType,
         &DeviceRecord::setRepOutputPars, kRepeatOutput},
        {"ACQ_RepeatDigits", kTypeI32, kIntMin, kIntMax, &repOutputPars_.digits, &DeviceRecord::setRepOutputPars,
         kRepeatDigits},
        {"ACQ_RepeatStart", kTypeI32, kIntMin, kIntMax, &repOutputPars_.start, &DeviceRecord::setRepOutputPars,
         kRepeatStart},
        {"IMG_ColorMap", kTypeI32, 0, 3, &imgPars_.colorMap, &DeviceRecord::setImgPars, kColorMaps},
        {"IMG_ImageOutput", kTypeI32, 0, 3, &imgPars_.imageOutput, &DeviceRecord::setImgPars, kImageOutputs},
        {"IMG_FrameRangeType", kTypeI32, 0, 2, &imgPars_.frameRangeType, &DeviceRecord::setImgPars, kRangeTypes},
        {"IMG_IntegralRangeType", kTypeI32, 0, 2, &imgPars_.integralRangeType, &DeviceRecord::setImgPars, kRangeTypes},
        {"IMG_FrameRangeFrom", kTypeDouble, kDoubleMin, kDoubleMax, &imgRanges_.frameFrom, &DeviceRecord::setImgRanges,
         "DOUBLE"},
        {"IMG_FrameRangeTo", kTypeDouble, kDoubleMin, kDoubleMax, &imgRanges_.frameTo, &DeviceRecord::setImgRanges,
         "DOUBLE"},
        {"IMG_IntegralRangeFrom", kTypeDouble, kDoubleMin, kDoubleMax, &imgRanges_.integralFrom,
         &DeviceRecord::setImgRanges, "DOUBLE"},
        {"IMG_IntegralRangeTo", kTypeDouble, kDoubleMin, kDoubleMax, &imgRanges_.integralTo,
         &DeviceRecord::setImgRanges, "DOUBLE"},
        {"IMG_IncrementalIntegralOutput", kTypeI32, 0, 3, &incIntegral_.incrementalIntegralOutput,
         &DeviceRecord::setIncIntegral, kIntegralOutputs},
    };
    for (const Row& row : rows) {
        DeviceVariable v;
        v.type = row.type;
        v.location = row.location;
        v.minimum = row.minimum;
        v.maximum = row.maximum;
        v.editable = true;
        v.description = row.description;
        v.changeAction = row.action;
        addVariable(row.name, std::move(v));
    }
}

void DeviceRecord::addConstantVariable(const std::string& name, ConstantTable::Constant& constant,
                                       const std::string& description) {
    DeviceVariable v;
    v.type = kTypeString;
    v.location = &constant.value;
    v.description = description;
    v.changeAction = &DeviceRecord::saveConstants;
    addVariable("CONST_" + name, std::move(v));
}

int32_t DeviceRecord::saveConstants() {
    std::lock_guard lock(mutex_);
    constants_->saveDeviceSection();
    return 0;
}

int32_t DeviceRecord::getValue(const std::string& name, std::string& out) {
    std::lock_guard lock(mutex_);
    auto it = variables_.find(name);
    if (it == variables_.end()) return -10;
    const DeviceVariable& v = it->second;
    switch (v.type) {
        case kTypeBool:
            out = *static_cast<int32_t*>(v.location) != 0 ? "TRUE" : "FALSE";
            return 0;
        case kTypeUChar:
        case kTypeString:
            out = *static_cast<std::string*>(v.location);
            return 0;
        case kTypeI16:
            out = writeInt(*static_cast<int32_t*>(v.location));
            return 0;
        case kTypeU16:
            out = writeInt(*static_cast<uint16_t*>(v.location));
            return 0;
        case kTypeI32:
            out = writeInt(static_cast<uint32_t>(*static_cast<int32_t*>(v.location)));
            return 0;
        case kTypeDouble:
            out = writeReal(*static_cast<double*>(v.location));
            return 0;
        case kTypeUnknown:
            return readHwValue(v, out);
        default:
            return -10;
    }
}

int32_t DeviceRecord::setValue(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    auto it = variables_.find(name);
    if (it == variables_.end()) return -10;
    std::string text = value;
    if (!text.empty() && text[0] == '@') {
        const std::string reference = text.substr(1);
        std::string found;
        if (getValue("CONST_" + reference, found) != 0 && constants_->lookupOptionLabel(reference, found) != 0)
            return -12;
        text = found;
    }
    DeviceVariable& v = it->second;
    bool changed = false;
    switch (v.type) {
        case kTypeBool: {
            const int32_t flag = text == "TRUE" || text == "true" ? 1 : 0;
            int32_t& stored = *static_cast<int32_t*>(v.location);
            changed = stored != flag;
            stored = flag;
            break;
        }
        case kTypeI16: {
            int32_t number = 0;
            if (!readInt(text.c_str(), number)) return -12;
            int32_t& stored = *static_cast<int32_t*>(v.location);
            changed = stored != number;
            stored = number;
            break;
        }
        case kTypeU16: {
            uint32_t number = 0;
            // A DAC setting beyond its bit width would reach the device as a different value.
            if (!readUnsigned(text, 0xFFFF, number) || number > v.maximum) return -12;
            uint16_t& stored = *static_cast<uint16_t*>(v.location);
            changed = stored != number;
            stored = static_cast<uint16_t>(number);
            break;
        }
        case kTypeI32: {
            uint32_t number = 0;
            if (!readUnsigned(text, 0xFFFFFFFFull, number)) return -12;
            int32_t& stored = *static_cast<int32_t*>(v.location);
            changed = static_cast<uint32_t>(stored) != number;
            stored = static_cast<int32_t>(number);
            break;
        }
        case kTypeDouble: {
            double number = 0.0;
            if (!readReal(text.c_str(), number)) return -12;
            double& stored = *static_cast<double*>(v.location);
            changed = stored != number;
            stored = number;
            break;
        }
        case kTypeChar:
        case kTypeUChar:
        case kTypeString: {
            std::string& stored = *static_cast<std::string*>(v.location);
            changed = stored != text;
            stored = text;
            break;
        }
        case kTypeUnknown:
            return writeHwValue(v, text);
        default:
            return -10;
    }
    if (!changed || v.changeAction == nullptr) return 0;
    return (this->*v.changeAction)() != 0 ? -14 : 0;
}

std::vector<std::string> DeviceRecord::listVariables(const std::string& option) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const auto& [name, v] : variables_) {
        if (option == "values") {
            std::string value;
            if (getValue(name, value) != 0) value.clear();
            lines.push_back(name + "=" + value);
        } else if (option == "detail") {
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
    addConstantVariable(name, constants_->addConstant(name, value), "STRING");
}

std::string DeviceRecord::expandConstants(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::string result, name;
    bool inside = false;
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

void DeviceRecord::loadVariables() {
    std::lock_guard lock(mutex_);
    loadDacs();
    getAcqPars();
    getAcqRepeat();
    getRawOutput();
    getFiltOutput();
    getRepOutputPars();
    getImgPars();
    getImgRanges();
    getIncIntegral();
}

void DeviceRecord::saveVariables() {
    std::lock_guard lock(mutex_);
    saveDacs();
    setAcqPars();
    setAcqRepeat();
    setRawOutput();
    setFiltOutput();
    setRepOutputPars();
    setImgPars();
    setImgRanges();
    setIncIntegral();
}

// ---- hardware items ----------------------------------------------------------------------------------------

int32_t DeviceRecord::readHwItem(int32_t index, host::HwItemInfo& info) {
    if (hwBuffer_.size() < static_cast<size_t>(kHwBufferSize)) hwBuffer_.assign(kHwBufferSize, 0);
    info = {};
    info.value = hwBuffer_.data();
    int32_t size = static_cast<int32_t>(hwBuffer_.size());
    if (host_.getHwItemInfo(deviceId_, index, &info, &size) == 0) return 0;
    if (size == static_cast<int32_t>(hwBuffer_.size()) || size <= 0) return -10;
    if (size > kHwBufferLimit) return -1;
    try {
        if (static_cast<size_t>(size) > hwBuffer_.size()) hwBuffer_.assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    info = {};
    info.value = hwBuffer_.data();
    size = static_cast<int32_t>(hwBuffer_.size());
    return host_.getHwItemInfo(deviceId_, index, &info, &size) == 0 ? 0 : -10;
}

void DeviceRecord::buildHwItemVariables() {
    int32_t count = 0;
    if (host_.getHwItemCount(deviceId_, &count) != 0) return;
    for (int32_t index = 0; index < count; ++index) {
        host::HwItemInfo info{};
        const int32_t result = readHwItem(index, info);
        if (result == -1) return;
        if (result != 0 || info.name == nullptr) continue;
        const std::string name = std::string("HW_") + info.name;
        const int32_t type = clampType(info.type);
        hwItems_[name] = index;
        DeviceVariable v;
        v.type = kTypeUnknown;
        v.hwIndex = index;
        hwRange(type, v.minimum, v.maximum);
        v.editable = (info.flags & host::kHwItemWritable) != 0;
        v.description = std::string(typeName(type)) + "||" + (info.description ? info.description : "");
        addVariable(name, std::move(v));
    }
}

int32_t DeviceRecord::readHwValue(const DeviceVariable& variable, std::string& out) {
    int32_t count = 0;
    if (host_.getHwItemCount(deviceId_, &count) != 0) return -10;
    host::HwItemInfo info{};
    const int32_t result = readHwItem(variable.hwIndex, info);
    if (result != 0) return result;
    const int32_t type = clampType(info.type);
    // Never read past what the host could have written into our buffer.
    int32_t elements = info.count < 0 ? 0 : info.count;
    const int32_t size = typeSize(type);
    if (size > 0 && static_cast<size_t>(elements) * static_cast<size_t>(size) > hwBuffer_.size())
        elements = static_cast<int32_t>(hwBuffer_.size() / static_cast<size_t>(size));
    if (type == kTypeString) hwBuffer_.back() = 0;
    char text[kHwBufferSize] = {};
    formatValues(type, hwBuffer_.data(), elements, text, sizeof text, false);
    out = text;
    return 0;
}

int32_t DeviceRecord::writeHwValue(const DeviceVariable& variable, const std::string& value) {
    int32_t count = 0;
    if (host_.getHwItemCount(deviceId_, &count) != 0) return -10;
    host::HwItemInfo info{};
    const int32_t result = readHwItem(variable.hwIndex, info);
    if (result != 0) return result;
    const int32_t type = clampType(info.type);
    if ((info.flags & host::kHwItemWritable) == 0) return -13;
    const int32_t elements = info.count < 0 ? 0 : info.count;
    const size_t bytes = static_cast<size_t>(elements) * static_cast<size_t>(typeSize(type));
    std::vector<unsigned char> data;
    try {
        data.assign(std::max(bytes, static_cast<size_t>(elements)) + 1, 0);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (parseValues(type, data.data(), elements, value.c_str()) != 0) return -12;
    host_.setHwItem(deviceId_, variable.hwIndex, data.data(), static_cast<int32_t>(bytes));
    return 0;
}

// ---- DACs --------------------------------------------------------------------------------------------------

void DeviceRecord::setUpDacs() {
    int32_t chips = 0, second = 0;
    if (host_.getDeviceChipCount(deviceId_, &chips, &second) != 0) return;
    chipCount_ = chips;
    const char* const* names = nullptr;
    const int32_t* bits = nullptr;
    int32_t perChip = 0;
    if (host_.getDacInfo(deviceId_, &names, &bits, &perChip) != 0) return;
    if (names == nullptr || bits == nullptr || perChip <= 0 || chips <= 0 || perChip > 4096 || chips > 4096) return;
    dacsPerChip_ = perChip;
    dacValueCount_ = chips * perChip;
    for (int32_t d = 0; d < perChip; ++d) {
        dacNames_.emplace_back(names[d] ? names[d] : "");
        dacBits_.push_back(bits[d]);
        dacMax_.push_back(static_cast<uint16_t>((uint64_t{1} << (static_cast<uint32_t>(bits[d]) % 32)) - 1));
    }
    dacValues_.assign(static_cast<size_t>(dacValueCount_), 0);
    dacAnalog_.assign(static_cast<size_t>(dacValueCount_), -1.0);
    loadDacs();
    for (int32_t c = 0; c < chips; ++c) {
        for (int32_t d = 0; d < perChip; ++d) {
            const size_t i = static_cast<size_t>(c * perChip + d);
            const std::string suffix = dacNames_[static_cast<size_t>(d)] + "[" + std::to_string(c) + "]";
            DeviceVariable value;
            value.type = kTypeU16;
            value.location = &dacValues_[i];
            value.maximum = dacMax_[static_cast<size_t>(d)];
            value.description = "U16";
            value.changeAction = &DeviceRecord::saveDacs;
            addVariable("DACV_" + suffix, std::move(value));
            DeviceVariable analog;
            analog.type = kTypeDouble;
            analog.location = &dacAnalog_[i];
            analog.minimum = kDoubleMin;
            analog.maximum = kDoubleMax;
            analog.editable = false;
            analog.description = "DOUBLE";
            addVariable("DACA_" + suffix, std::move(analog));
        }
    }
}

int32_t DeviceRecord::readDacsFromDevice() {
    if (host_.getDacs(deviceId_, dacValues_.data(), dacValueCount_, -1) != 0) return -1;
    if (host_.getDacsAnalog(deviceId_, dacAnalog_.data(), dacValueCount_, -1) != 0)
        dacAnalog_.assign(dacAnalog_.size(), -1.0);
    return 0;
}

void DeviceRecord::writeDacsToDevice() {
    host_.setDacs(deviceId_, dacValues_.data(), dacValueCount_, -1);
    host_.getDacsAnalog(deviceId_, dacAnalog_.data(), dacValueCount_, -1);
}

int32_t DeviceRecord::loadDacs() {
    std::lock_guard lock(mutex_);
    if (dacValueCount_ == 0) return 0;
    int32_t ready = 0;
    host_.waitDeviceReady(deviceId_, &ready, 0);
    if (!ready) {
        dacLoadPending_ = true;
        return -22;
    }
    if (readDacsFromDevice() != 0) return -1;
    host_.refreshDacs(deviceId_);
    return 0;
}

int32_t DeviceRecord::saveDacs() {
    std::lock_guard lock(mutex_);
    if (dacValueCount_ == 0) return 0;
    int32_t ready = 0;
    host_.waitDeviceReady(deviceId_, &ready, 0);
    if (!ready) {
        dacSavePending_ = true;
        return -23;
    }
    writeDacsToDevice();
    host_.refreshDacs(deviceId_);
    return 0;
}

void DeviceRecord::setDefaultDacs() {
    std::lock_guard lock(mutex_);
    host_.setDefaultDacs(deviceId_);
    loadDacs();
}

int32_t DeviceRecord::dacLines(int32_t chip, std::vector<std::string>& lines) const {
    std::lock_guard lock(mutex_);
    if (dacsPerChip_ == 0 || chip < 0 || chip >= chipCount_) return -8;
    for (int32_t d = 0; d < dacsPerChip_; ++d) {
        const size_t i = static_cast<size_t>(chip * dacsPerChip_ + d);
        const std::string& dacName = dacNames_[static_cast<size_t>(d)];
        lines.push_back(dacName + "=" + writeInt(dacValues_[i]));
        lines.push_back("A_" + dacName + "=" +
                        (dacAnalog_[i] == -1.0 ? std::string("NA") : writeFixed(dacAnalog_[i], 4)));
        lines.push_back("M_" + dacName + "=" + writeInt(dacMax_[static_cast<size_t>(d)]));
    }
    return 0;
}

// The deferred operations run on a host event thread and may wait up to 2 s for the device; the record stays
// usable by commands meanwhile, so the lock is not held during that wait.
void DeviceRecord::runDeferredLoad() {
    {
        std::lock_guard lock(mutex_);
        if (!dacLoadPending_) return;
    }
    int32_t ready = 0;
    host_.waitDeviceReady(deviceId_, &ready, 2000);
    std::lock_guard lock(mutex_);
    if (!ready) {
        commandServer_.sendLine("@DACS_LOADING_FAILED");
        return;
    }
    if (readDacsFromDevice() != 0) return;
    dacLoadPending_ = false;
    host_.refreshDacs(deviceId_);
    commandServer_.sendLine("@DACS_LOADED");
}

void DeviceRecord::runDeferredSave() {
    int32_t ready = 0;
    host_.waitDeviceReady(deviceId_, &ready, 2000);
    std::lock_guard lock(mutex_);
    if (!ready) {
        commandServer_.sendLine("@DACS_SAVING_FAILED");
        return;
    }
    writeDacsToDevice();
    dacSavePending_ = false;
    host_.refreshDacs(deviceId_);
    commandServer_.sendLine("@DACS_SAVED");
}

}  // namespace telectl
