// A typed, non-owning view over the host table, so callers write host.callFunction(...), not casts.
// An operation whose word is empty answers -1 (failure) instead of crashing.
#pragma once

#include "HostApi.h"

namespace host {

// Holds a single pointer to the host table and never writes through it, so copies of a view share
// one table, and that table must outlive every view of it. Each public method only picks its word
// number and its function type and hands its arguments to call.
class HostView {
public:
    // A default-constructed view has no table, so valid() is false, version() answers -1, and
    // every operation answers -1 without calling anything.
    HostView() = default;
    explicit HostView(const HostTable* table) : table_(table) {}

    bool valid() const { return table_ != nullptr; }
    const HostTable* table() const { return table_; }
    // Word 0 holds a number rather than an address, so it is cast to a 32-bit integer instead of
    // being called. With no table this answers -1, the same value the operations use for failure.
    std::int32_t version() const { return table_ ? static_cast<std::int32_t>(table_->words[kVersion]) : -1; }

    std::int32_t getConfigDirectory(char* buffer, std::int32_t size) const {
        return call<GetConfigDirectoryFn>(kGetConfigDirectory, buffer, size);
    }
    std::int32_t logMessage(const char* source, const char* message, std::int32_t flags = 0) const {
        return call<LogMessageFn>(kLogMessage, source, message, flags);
    }
    // getFirstFunction and getNextFunction share the GetFunctionFn signature and differ only in
    // their words, 20 and 21. Both take the same iterator and FunctionInfo pointers.
    std::int32_t getFirstFunction(std::intptr_t* iterator, FunctionInfo* info) const {
        return call<GetFunctionFn>(kGetFirstFunction, iterator, info);
    }
    std::int32_t getNextFunction(std::intptr_t* iterator, FunctionInfo* info) const {
        return call<GetFunctionFn>(kGetNextFunction, iterator, info);
    }
    std::int32_t callFunction(const char* module, const char* function, void* inputs, void* outputs) const {
        return call<CallFunctionFn>(kCallFunction, module, function, inputs, outputs);
    }
    std::int32_t registerEventHandler(const char* module, const char* event, EventHandler handler,
                                      void* userData = nullptr) const {
        return call<RegisterEventHandlerFn>(kRegisterEventHandler, module, event, handler, userData);
    }
    // The filter-chain pair works the same way, through words 39 and 40, with an int32 index in
    // place of a pointer-sized iterator.
    std::int32_t getFirstFilterChain(std::int32_t* index, FilterChainInfo* info) const {
        return call<GetFilterChainFn>(kGetFirstFilterChain, index, info);
    }
    std::int32_t getNextFilterChain(std::int32_t* index, FilterChainInfo* info) const {
        return call<GetFilterChainFn>(kGetNextFilterChain, index, info);
    }
    std::int32_t getChainFilters(std::int32_t chain, FilterListInfo* info) const {
        return call<GetChainFiltersFn>(kGetChainFilters, chain, info);
    }
    std::int32_t setFilterParam(std::int32_t filter, std::int32_t param, const void* data, std::int32_t size) const {
        return call<SetFilterParamFn>(kSetFilterParam, filter, param, data, size);
    }
    std::int32_t getFilterParam(std::int32_t filter, std::int32_t param, FilterParamInfo* info,
                                std::int32_t* size) const {
        return call<GetFilterParamFn>(kGetFilterParam, filter, param, info, size);
    }
    // By default dataType is kDigitalTestDataType, so a caller that passes three arguments reads
    // the counts of a digital test, such as the frame whose id performDigitalTest returns.
    std::int32_t readFrameData(std::int32_t frameId, void* buffer, std::int32_t* byteSize,
                               std::int32_t dataType = kDigitalTestDataType) const {
        return call<ReadFrameDataFn>(kReadFrameData, frameId, buffer, byteSize, dataType);
    }
    std::int32_t getFirstDevice(std::int32_t* device) const {
        // The host's second parameter is reserved, and this wrapper always passes 0 for it.
        return call<GetFirstDeviceFn>(kGetFirstDevice, device, 0);
    }
    std::int32_t getNextDevice(std::int32_t* device) const { return call<GetNextDeviceFn>(kGetNextDevice, device); }
    std::int32_t findNewDevices() const { return call<FindNewDevicesFn>(kFindNewDevices); }
    std::int32_t getHwItemCount(std::int32_t device, std::int32_t* count) const {
        return call<GetHwItemCountFn>(kGetHwItemCount, device, count);
    }
    std::int32_t getHwItemInfo(std::int32_t device, std::int32_t index, HwItemInfo* info, std::int32_t* size) const {
        return call<GetHwItemInfoFn>(kGetHwItemInfo, device, index, info, size);
    }
    std::int32_t setHwItem(std::int32_t device, std::int32_t index, const void* data, std::int32_t size) const {
        return call<SetHwItemFn>(kSetHwItem, device, index, data, size);
    }
    std::int32_t getDeviceLabel(std::int32_t device, char* label) const {
        return call<GetDeviceLabelFn>(kGetDeviceLabel, device, label);
    }
    std::int32_t waitDeviceReady(std::int32_t device, std::int32_t* ready, std::int32_t timeoutMs) const {
        return call<WaitDeviceReadyFn>(kWaitDeviceReady, device, ready, timeoutMs);
    }
    std::int32_t refreshDacs(std::int32_t device) const { return call<DeviceFn>(kRefreshDacs, device); }
    std::int32_t reconnectDevice(std::int32_t device) const { return call<DeviceFn>(kReconnectDevice, device); }
    std::int32_t setReadoutSettings(std::int32_t device, const void* settings, std::int32_t size) const {
        return call<SetReadoutSettingsFn>(kSetReadoutSettings, device, settings, size);
    }
    std::int32_t setDefaultDacs(std::int32_t device) const { return call<DeviceFn>(kSetDefaultDacs, device); }
    // setDacs and getDacs share DacsFn and differ only in their words, 118 and 119. The values
    // buffer is non-const for both, because the get direction fills it.
    std::int32_t setDacs(std::int32_t device, std::uint16_t* values, std::int32_t count, std::int32_t chip) const {
        return call<DacsFn>(kSetDacs, device, values, count, chip);
    }
    std::int32_t getDacs(std::int32_t device, std::uint16_t* values, std::int32_t count, std::int32_t chip) const {
        return call<DacsFn>(kGetDacs, device, values, count, chip);
    }
    std::int32_t senseDac(std::int32_t device, double* level, std::int32_t count, std::int32_t dac, std::int32_t chip,
                          std::int32_t samples) const {
        return call<SenseDacFn>(kSenseDac, device, level, count, dac, chip, samples);
    }
    std::int32_t getDacsAnalog(std::int32_t device, double* levels, std::int32_t count, std::int32_t chip) const {
        return call<GetDacsAnalogFn>(kGetDacsAnalog, device, levels, count, chip);
    }
    std::int32_t getDacInfo(std::int32_t device, const char* const** names, const std::int32_t** bits,
                            std::int32_t* dacsPerChip) const {
        return call<GetDacInfoFn>(kGetDacInfo, device, names, bits, dacsPerChip);
    }
    std::int32_t setDacAnalog(std::int32_t device, std::int32_t dac, double level) const {
        return call<SetDacAnalogFn>(kSetDacAnalog, device, dac, level);
    }
    // setPixelConfig and getPixelConfig share PixelConfigFn, so config is non-const for both. A
    // full configuration is kPixelConfigBytes, which is 131072 bytes.
    std::int32_t setPixelConfig(std::int32_t device, void* config, std::int32_t size, std::int32_t chip) const {
        return call<PixelConfigFn>(kSetPixelConfig, device, config, size, chip);
    }
    std::int32_t getPixelConfig(std::int32_t device, void* config, std::int32_t size, std::int32_t chip) const {
        return call<PixelConfigFn>(kGetPixelConfig, device, config, size, chip);
    }
    std::int32_t resetPixelConfig(std::int32_t device, std::int32_t chip) const {
        return call<ResetPixelConfigFn>(kResetPixelConfig, device, chip);
    }
    // flag defaults to 1; the host decides what the flag means.
    std::int32_t savePixelConfig(std::int32_t device, const char* path, std::int32_t flag = 1) const {
        return call<SavePixelConfigFn>(kSavePixelConfig, device, path, flag);
    }
    // The two trailing host parameters r0 and r1 are always passed as 0.
    std::int32_t performAcquisition(std::int32_t device, std::int32_t frames, double seconds) const {
        return call<PerformAcquisitionFn>(kPerformAcquisition, device, frames, seconds, 0, 0);
    }
    std::int32_t performTestPulseAcquisition(std::int32_t device, std::int32_t frames, const double* heights,
                                             double period, std::int32_t pulses) const {
        // heights must point to two adjacent doubles. The trailing parameters are fixed: 0 for r0
        // and 1 for r1.
        return call<PerformTestPulseAcquisitionFn>(kPerformTestPulseAcquisition, device, frames, heights, period,
                                                   pulses, 0, 1);
    }
    std::int32_t performDigitalTest(std::int32_t device, std::int32_t* ignored, std::int32_t* frameId) const {
        // The trailing parameters are fixed at 0 and 0.0. The 0.0 literal deduces to double, which
        // matches r1.
        return call<PerformDigitalTestFn>(kPerformDigitalTest, device, ignored, frameId, 0, 0.0);
    }
    std::int32_t getFrame(std::int32_t device, std::uint32_t* counts, std::int32_t count) const {
        return call<GetFrameFn>(kGetFrame, device, counts, count, 0);
    }
    std::int32_t getDeviceInfo(std::int32_t device, DeviceInfo* info) const {
        return call<GetDeviceInfoFn>(kGetDeviceInfo, device, info);
    }
    // Both trailing parameters are passed as 0.
    std::int32_t getDeviceChipCount(std::int32_t device, std::int32_t* count, std::int32_t* second) const {
        return call<GetDeviceChipCountFn>(kGetDeviceChipCount, device, count, second, 0, 0);
    }
    std::int32_t getInfoMessage(std::int32_t deviceNumber, std::int32_t* value, const char** text) const {
        return call<GetInfoMessageFn>(kGetInfoMessage, deviceNumber, value, text);
    }

private:
    // Args are deduced from the values the wrapper passes, not taken from Fn. A wrapper must
    // therefore pass values whose types already match Fn's parameters, as the int32 parameters and
    // the 0 and 0.0 literals do. Every Op value lies below kTableWords (the largest is 158 of
    // 160), so the word index stays inside words.
    template <class Fn, class... Args>
    std::int32_t call(int word, Args... args) const {
        // A zero word means the host offers no operation there. Returning -1 before the cast keeps
        // a null address from ever being called. A caller cannot tell this -1 from a failure that
        // the host itself reports.
        if (!table_ || table_->words[word] == 0) return -1;
        // The word holds the operation's address as an integer, and reinterpret_cast turns it back
        // into the function pointer type. Fn carries HOST_CALL, so the call uses the convention
        // that HostApi.h pins for the 32-bit build.
        return reinterpret_cast<Fn>(table_->words[word])(args...);
    }

    // Null until a table is given to the explicit constructor; the view itself never changes it
    // afterwards.
    const HostTable* table_ = nullptr;
};

}  // namespace host
