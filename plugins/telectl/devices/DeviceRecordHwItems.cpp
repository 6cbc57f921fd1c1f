// Hardware items of a DeviceRecord: the host's own list of device-specific parameters, offered as HW_ variables
// whose values live in the host and are read and written at every getval and setval.
#include <algorithm>
#include <new>

#include "plugins/telectl/devices/DeviceRecord.h"
#include "plugins/telectl/protocol/ErrorCode.h"

namespace telectl {
namespace {

constexpr int32_t kHwBufferSize = 1024;
// A host that asks for more than this for one hardware item is not believed.
constexpr int32_t kHwBufferLimit = 16 * 1024 * 1024;

int32_t clampType(int32_t type) {
    return type < 0 || type > kTypeUnknown ? kTypeUnknown : type;
}

}  // namespace

int32_t DeviceRecord::readHwItem(int32_t index, host::HwItemInfo& info) {
    if (hwBuffer_.size() < static_cast<size_t>(kHwBufferSize)) hwBuffer_.assign(kHwBufferSize, 0);
    info = {};
    info.value = hwBuffer_.data();
    int32_t size = static_cast<int32_t>(hwBuffer_.size());
    if (host_.getHwItemInfo(deviceId_, index, &info, &size) == 0) return 0;
    if (size == static_cast<int32_t>(hwBuffer_.size()) || size <= 0) return kInvalidVariable;
    if (size > kHwBufferLimit) return kError;
    try {
        if (static_cast<size_t>(size) > hwBuffer_.size()) hwBuffer_.assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        return kError;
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
        if (result == kError) return;
        if (result != 0 || info.name == nullptr) continue;
        const std::string name = std::string("HW_") + info.name;
        const int32_t type = clampType(info.type);
        DeviceVariable v;
        v.type = kTypeUnknown;
        v.hwIndex = index;
        const ValueRange range = typeRange(type);
        v.minimum = range.minimum;
        v.maximum = range.maximum;
        v.editable = (info.flags & host::kHwItemWritable) != 0;
        v.description = std::string(typeName(type)) + "||" + (info.description ? info.description : "");
        variables_.add(name, std::move(v));
    }
}

int32_t DeviceRecord::currentHwItem(int32_t index, host::HwItemInfo& info, int32_t& type, int32_t& elements) {
    int32_t count = 0;
    if (host_.getHwItemCount(deviceId_, &count) != 0) return kInvalidVariable;
    const int32_t result = readHwItem(index, info);
    if (result != 0) return result;
    type = clampType(info.type);
    elements = info.count < 0 ? 0 : info.count;
    return 0;
}

int32_t DeviceRecord::readHwValue(const DeviceVariable& variable, std::string& out) {
    host::HwItemInfo info{};
    int32_t type = 0, elements = 0;
    if (const int32_t result = currentHwItem(variable.hwIndex, info, type, elements); result != 0) return result;
    // Never read past what the host could have written into our buffer.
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
    host::HwItemInfo info{};
    int32_t type = 0, elements = 0;
    if (const int32_t result = currentHwItem(variable.hwIndex, info, type, elements); result != 0) return result;
    if ((info.flags & host::kHwItemWritable) == 0) return kCannotChangeValue;
    const size_t bytes = static_cast<size_t>(elements) * static_cast<size_t>(typeSize(type));
    std::vector<unsigned char> data;
    try {
        data.assign(std::max(bytes, static_cast<size_t>(elements)) + 1, 0);
    } catch (const std::bad_alloc&) {
        return kError;
    }
    if (parseValues(type, data.data(), elements, value.c_str()) != 0) return kInvalidValue;
    // The value lives in the host and is read there every time, so a refused write shows as it is.
    return host_.setHwItem(deviceId_, variable.hwIndex, data.data(), static_cast<int32_t>(bytes)) != 0
               ? kErrorChangingVariable
               : 0;
}

}  // namespace telectl
