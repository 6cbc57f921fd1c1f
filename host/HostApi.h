// The host's function table and the records exchanged through it.
//
// The table is an array of pointer-sized words: word 0 holds the interface version, the other words
// the addresses of host operations. Records are packed: on a 32-bit build their offsets are the
// host's own (pinned by static_asserts below); on 64-bit builds pointer fields simply widen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace host {

constexpr std::int32_t kInterfaceVersion = 200;
constexpr int kTableWords = 160;

using Word = std::uintptr_t;

struct HostTable {
    Word words[kTableWords];
};

/// Word numbers of the operations.
enum Op : int {
    kVersion = 0,
    kGetConfigDirectory = 1,
    kLogMessage = 2,
    kGetFirstFunction = 20,
    kGetNextFunction = 21,
    kCallFunction = 24,
    kRegisterEventHandler = 30,
    kGetFirstFilterChain = 39,
    kGetNextFilterChain = 40,
    kGetChainFilters = 41,
    kSetFilterParam = 46,
    kGetFilterParam = 47,
    kReadFrameData = 64,
    kGetFirstDevice = 93,
    kGetNextDevice = 94,
    kFindNewDevices = 95,
    kGetHwItemCount = 97,
    kGetHwItemInfo = 98,
    kSetHwItem = 99,
    kGetDeviceLabel = 101,
    kWaitDeviceReady = 102,
    kRefreshDacs = 103,
    kReconnectDevice = 105,
    kSetReadoutSettings = 109,
    kSetDefaultDacs = 117,
    kSetDacs = 118,
    kGetDacs = 119,
    kSenseDac = 120,
    kGetDacsAnalog = 121,
    kGetDacInfo = 123,
    kSetDacAnalog = 124,
    kSetPixelConfig = 126,
    kGetPixelConfig = 127,
    kResetPixelConfig = 128,
    kSavePixelConfig = 139,
    kPerformAcquisition = 143,
    kPerformTestPulseAcquisition = 144,
    kPerformDigitalTest = 145,
    kGetFrame = 150,
    kGetDeviceInfo = 155,
    kGetDeviceChipCount = 156,
    kGetInfoMessage = 158,
};

// ---- records ---------------------------------------------------------------------------------------

enum ValueTypeCode : std::int32_t {
    kBool = 0,
    kChar = 1,
    kUChar = 2,
    kByte = 3,
    kI16 = 4,
    kU16 = 5,
    kI32 = 6,
    kU32 = 7,
    kFloat = 8,
    kDouble = 9,
    kString = 10,
    kUnknown = 11,
};

constexpr int kMaxFunctionParams = 8;
constexpr int kDeviceLabelSize = 32;
constexpr int kConfigDirectorySize = 512;
constexpr int kHwItemWritable = 2;  // bit in HwItemInfo::flags

constexpr int kPixels = 65536;
constexpr int kPixelConfigBytes = 131072;
constexpr std::int32_t kDigitalTestDataType = 7;  // readFrameData: the counts of a digital test

#pragma pack(push, 1)

struct ParamInfo {
    std::int32_t type;   // ValueTypeCode
    std::int32_t count;  // elements
    char description[128];
};

struct FunctionInfo {
    std::int32_t reserved;
    std::int32_t inputCount;
    std::int32_t outputCount;
    ParamInfo inputs[kMaxFunctionParams];
    ParamInfo outputs[kMaxFunctionParams];
    char module[32];
    char function[32];
    char description[140];
};

struct FilterChainInfo {
    char firstName[32];
    char secondName[48];
};

struct FilterListInfo {
    char reserved0[32];
    char reserved1[32];
    std::int32_t* ids;
    std::int32_t count;
    char* names;  // filter names separated by '|'
    std::int32_t namesSize;
};

struct FilterParamInfo {
    std::int32_t type;
    std::int32_t count;
    std::int32_t reserved;
    const char* name;
    const char* description;
    void* value;  // supplied by the caller
};

struct HwItemInfo {
    std::int32_t type;
    std::int32_t count;
    std::int32_t flags;  // kHwItemWritable
    const char* name;
    const char* description;
    void* value;  // supplied by the caller
};

struct DeviceInfo {
    char reserved0[20];
    char chipId[64];            // byte 20: zero-terminated text
    const char* interfaceName;  // byte 84: pointer to a zero-terminated text
    char reserved1[96];
};

// Parameter blocks of the device modules ("dtxctrlui" / "jdtxctrlui").
struct AcqPars {
    std::int32_t acqType;
    std::int32_t acqCount;
    double acqTime;
};
struct AcqRepeat {
    std::int32_t repeatEnabled;
    std::int32_t repeatCount;
    double repeatDelay;
};
struct RawOutput {
    std::int32_t enabled;
    std::int32_t mode;
    char* fileName;
};
struct FiltOutput {
    std::int32_t chainIndex;
    std::int32_t mode;
    char* fileName;
};
struct RepOutputPars {
    std::int32_t outputType;
    std::int32_t digits;
    std::int32_t start;
};
struct ImgPars {
    std::int32_t colorMap;
    std::int32_t imageOutput;
    std::int32_t frameRangeType;
    std::int32_t integralRangeType;
};
struct ImgRanges {
    double frameFrom;
    double frameTo;
    double integralFrom;
    double integralTo;
};
struct IncIntegral {
    std::int32_t incrementalIntegralOutput;
};
struct AcqProgress {
    std::uint32_t active;
    std::uint32_t acqIndex;
    double runTime;
    double totalTime;
    double acqProgress;
    double totalProgress;
    std::int32_t repetition;
};

/// Input record of a block's Set function: the device id immediately followed by the block.
template <class Block>
struct SetRecord {
    std::int32_t deviceId;
    Block block;
};

/// Input record of "usbswitch" / "EnableDevice".
struct UsbSwitchRequest {
    std::int32_t switchIndex;
    std::int32_t enable;
};

struct ReadoutSettings {
    std::int32_t operationMode;
    std::int32_t word1;
    std::int32_t word2;
    std::int32_t word3;
    std::int32_t counter;
    std::int32_t word5;
    double double0;
    double double1;
    std::int32_t thresholdSelect;
    std::int32_t word11;
};

#pragma pack(pop)

// The host's offsets. Every record is packed; those without pointers have the same layout on every build, those
// with pointers are pinned for the 32-bit build further down.
static_assert(sizeof(ParamInfo) == 136);
static_assert(offsetof(ParamInfo, count) == 4);
static_assert(offsetof(ParamInfo, description) == 8);
static_assert(sizeof(FunctionInfo) == 2392);
static_assert(offsetof(FunctionInfo, inputCount) == 4);
static_assert(offsetof(FunctionInfo, outputCount) == 8);
static_assert(offsetof(FunctionInfo, inputs) == 12);
static_assert(offsetof(FunctionInfo, outputs) == 1100);
static_assert(offsetof(FunctionInfo, module) == 2188);
static_assert(offsetof(FunctionInfo, function) == 2220);
static_assert(offsetof(FunctionInfo, description) == 2252);
static_assert(sizeof(FilterChainInfo) == 80);
static_assert(offsetof(FilterChainInfo, secondName) == 32);
static_assert(sizeof(AcqPars) == 16);
static_assert(offsetof(AcqPars, acqTime) == 8);
static_assert(sizeof(AcqRepeat) == 16);
static_assert(offsetof(AcqRepeat, repeatDelay) == 8);
static_assert(sizeof(RepOutputPars) == 12);
static_assert(sizeof(ImgPars) == 16);
static_assert(sizeof(ImgRanges) == 32);
static_assert(sizeof(IncIntegral) == 4);
static_assert(sizeof(AcqProgress) == 44);
static_assert(offsetof(AcqProgress, runTime) == 8);
static_assert(offsetof(AcqProgress, totalProgress) == 32);
static_assert(offsetof(AcqProgress, repetition) == 40);
static_assert(sizeof(UsbSwitchRequest) == 8);
static_assert(sizeof(ReadoutSettings) == 48);
static_assert(offsetof(ReadoutSettings, counter) == 16);
static_assert(offsetof(ReadoutSettings, double0) == 24);
static_assert(offsetof(ReadoutSettings, thresholdSelect) == 40);
static_assert(offsetof(RawOutput, fileName) == 8);
static_assert(offsetof(FiltOutput, fileName) == 8);
static_assert(offsetof(DeviceInfo, chipId) == 20);
static_assert(offsetof(DeviceInfo, interfaceName) == 84);
static_assert(offsetof(FilterListInfo, ids) == 64);
static_assert(offsetof(FilterParamInfo, count) == 4);
static_assert(offsetof(FilterParamInfo, name) == 12);
static_assert(offsetof(HwItemInfo, count) == 4);
static_assert(offsetof(HwItemInfo, flags) == 8);
static_assert(offsetof(HwItemInfo, name) == 12);

/// A Set record is the device id immediately followed by the block, whatever the block's alignment.
template <class Block>
constexpr bool kSetRecordPacked = offsetof(SetRecord<Block>, block) == 4 &&
                                  sizeof(SetRecord<Block>) == 4 + sizeof(Block);
static_assert(kSetRecordPacked<AcqPars> && kSetRecordPacked<AcqRepeat> && kSetRecordPacked<RawOutput> &&
              kSetRecordPacked<FiltOutput> && kSetRecordPacked<RepOutputPars> && kSetRecordPacked<ImgPars> &&
              kSetRecordPacked<ImgRanges> && kSetRecordPacked<IncIntegral>);

#if UINTPTR_MAX == 0xFFFFFFFFu
// The 32-bit layouts that pointer fields decide: what the host itself uses.
static_assert(sizeof(HostTable) == 640);
static_assert(sizeof(DeviceInfo) == 184);
static_assert(sizeof(FilterListInfo) == 80);
static_assert(offsetof(FilterListInfo, count) == 68);
static_assert(offsetof(FilterListInfo, names) == 72);
static_assert(offsetof(FilterListInfo, namesSize) == 76);
static_assert(sizeof(FilterParamInfo) == 24);
static_assert(offsetof(FilterParamInfo, description) == 16);
static_assert(offsetof(FilterParamInfo, value) == 20);
static_assert(sizeof(HwItemInfo) == 24);
static_assert(offsetof(HwItemInfo, description) == 16);
static_assert(offsetof(HwItemInfo, value) == 20);
static_assert(sizeof(RawOutput) == 12);
static_assert(sizeof(FiltOutput) == 12);
static_assert(sizeof(SetRecord<RawOutput>) == 16);
#endif

// ---- operation signatures ------------------------------------------------------------------------

// The calling convention of every host operation, of the event handlers the host calls and of the plug-in entry:
// the compiler's default (__cdecl on 32-bit Windows), pinned for the 32-bit build at the end of this file.
#if defined(_WIN32) && !defined(_WIN64)
#define HOST_CALL __cdecl
#else
#define HOST_CALL
#endif

// Exported by a plug-in library (InitDtxPlugin).
#if defined(_WIN32)
#define HOST_PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define HOST_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

extern "C" {
typedef void(HOST_CALL* EventHandler)(std::int32_t argument);

typedef std::int32_t(HOST_CALL* GetConfigDirectoryFn)(char* buffer, std::int32_t size);
typedef std::int32_t(HOST_CALL* LogMessageFn)(const char* source, const char* message, std::int32_t flags);
typedef std::int32_t(HOST_CALL* GetFunctionFn)(std::intptr_t* iterator, FunctionInfo* info);
typedef std::int32_t(HOST_CALL* CallFunctionFn)(const char* module, const char* function, void* inputs, void* outputs);
typedef std::int32_t(HOST_CALL* RegisterEventHandlerFn)(const char* module, const char* event, EventHandler handler,
                                                        void* userData);
typedef std::int32_t(HOST_CALL* GetFilterChainFn)(std::int32_t* index, FilterChainInfo* info);
typedef std::int32_t(HOST_CALL* GetChainFiltersFn)(std::int32_t chain, FilterListInfo* info);
typedef std::int32_t(HOST_CALL* SetFilterParamFn)(std::int32_t filter, std::int32_t param, const void* data,
                                                  std::int32_t size);
/// param -1: *size receives the number of parameters (info may be null). Otherwise fills info, copies the
/// value into info->value when *size is large enough, and sets *size to the value's byte size.
typedef std::int32_t(HOST_CALL* GetFilterParamFn)(std::int32_t filter, std::int32_t param, FilterParamInfo* info,
                                                  std::int32_t* size);
typedef std::int32_t(HOST_CALL* ReadFrameDataFn)(std::int32_t frameId, void* buffer, std::int32_t* byteSize,
                                                 std::int32_t dataType);
typedef std::int32_t(HOST_CALL* GetFirstDeviceFn)(std::int32_t* device, std::int32_t reserved);
typedef std::int32_t(HOST_CALL* GetNextDeviceFn)(std::int32_t* device);
typedef std::int32_t(HOST_CALL* FindNewDevicesFn)();
typedef std::int32_t(HOST_CALL* GetHwItemCountFn)(std::int32_t device, std::int32_t* count);
/// *size is the caller's value buffer size; on a buffer too small the host fails and sets *size to the need.
/// *size 0 with no value buffer asks for the description only (type, count, flags, name).
typedef std::int32_t(HOST_CALL* GetHwItemInfoFn)(std::int32_t device, std::int32_t index, HwItemInfo* info,
                                                 std::int32_t* size);
typedef std::int32_t(HOST_CALL* SetHwItemFn)(std::int32_t device, std::int32_t index, const void* data,
                                             std::int32_t size);
typedef std::int32_t(HOST_CALL* GetDeviceLabelFn)(std::int32_t device, char* label /* kDeviceLabelSize bytes */);
typedef std::int32_t(HOST_CALL* WaitDeviceReadyFn)(std::int32_t device, std::int32_t* ready, std::int32_t timeoutMs);
typedef std::int32_t(HOST_CALL* DeviceFn)(std::int32_t device);
typedef std::int32_t(HOST_CALL* SetReadoutSettingsFn)(std::int32_t device, const void* settings, std::int32_t size);
typedef std::int32_t(HOST_CALL* DacsFn)(std::int32_t device, std::uint16_t* values, std::int32_t count,
                                        std::int32_t chip);
typedef std::int32_t(HOST_CALL* SenseDacFn)(std::int32_t device, double* level, std::int32_t count, std::int32_t dac,
                                            std::int32_t chip, std::int32_t samples);
typedef std::int32_t(HOST_CALL* GetDacsAnalogFn)(std::int32_t device, double* levels, std::int32_t count,
                                                 std::int32_t chip);
/// names and bits are owned by the host and stay valid while the device exists.
typedef std::int32_t(HOST_CALL* GetDacInfoFn)(std::int32_t device, const char* const** names, const std::int32_t** bits,
                                              std::int32_t* dacsPerChip);
typedef std::int32_t(HOST_CALL* SetDacAnalogFn)(std::int32_t device, std::int32_t dac, double level);
typedef std::int32_t(HOST_CALL* PixelConfigFn)(std::int32_t device, void* config, std::int32_t size, std::int32_t chip);
typedef std::int32_t(HOST_CALL* ResetPixelConfigFn)(std::int32_t device, std::int32_t chip);
typedef std::int32_t(HOST_CALL* SavePixelConfigFn)(std::int32_t device, const char* path, std::int32_t flag);
typedef std::int32_t(HOST_CALL* PerformAcquisitionFn)(std::int32_t device, std::int32_t frames, double seconds,
                                                      std::int32_t r0, std::int32_t r1);
/// heights points to two adjacent doubles.
typedef std::int32_t(HOST_CALL* PerformTestPulseAcquisitionFn)(std::int32_t device, std::int32_t frames,
                                                               const double* heights, double period,
                                                               std::int32_t pulses, std::int32_t r0, std::int32_t r1);
typedef std::int32_t(HOST_CALL* PerformDigitalTestFn)(std::int32_t device, std::int32_t* ignored, std::int32_t* frameId,
                                                      std::int32_t r0, double r1);
typedef std::int32_t(HOST_CALL* GetFrameFn)(std::int32_t device, std::uint32_t* counts, std::int32_t count,
                                            std::int32_t r0);
typedef std::int32_t(HOST_CALL* GetDeviceInfoFn)(std::int32_t device, DeviceInfo* info);
typedef std::int32_t(HOST_CALL* GetDeviceChipCountFn)(std::int32_t device, std::int32_t* count, std::int32_t* second,
                                                      std::int32_t r0, std::int32_t r1);
/// *text is preset to an empty text by the caller; the host points it at its own text.
typedef std::int32_t(HOST_CALL* GetInfoMessageFn)(std::int32_t deviceNumber, std::int32_t* value, const char** text);

/// The plug-in entry point.
typedef std::int32_t(HOST_CALL* InitDtxPluginFn)(HostTable* table);
}

#if defined(_WIN32) && !defined(_WIN64)
// 32-bit x86 is the one target with two conventions, and a mismatch goes unnoticed until the stack is popped twice
// (or not at all) at run time; none of our test machines runs 32-bit code, so the types are pinned here instead.
namespace convention {

/// A function pointer type spelled out with each convention; both void for any other convention.
template <class Fn>
struct Spelled {
    using Cdecl = void;
    using Stdcall = void;
};
template <class R, class... A>
struct Spelled<R(__cdecl*)(A...)> {
    using Cdecl = R(__cdecl*)(A...);
    using Stdcall = R(__stdcall*)(A...);
};
template <class R, class... A>
struct Spelled<R(__stdcall*)(A...)> : Spelled<R(__cdecl*)(A...)> {};

/// True when Fn is the same type as its explicit __cdecl spelling and not its __stdcall one.
template <class Fn>
inline constexpr bool kIsCdecl =
    std::is_same_v<Fn, typename Spelled<Fn>::Cdecl> && !std::is_same_v<Fn, typename Spelled<Fn>::Stdcall>;

static_assert(kIsCdecl<void(__cdecl*)(std::int32_t)> && !kIsCdecl<void(__stdcall*)(std::int32_t)> &&
                  !kIsCdecl<void(__fastcall*)(std::int32_t)>,
              "the check tells the conventions apart");

}  // namespace convention

#define HOST_PIN_CDECL(Fn) static_assert(convention::kIsCdecl<Fn>, #Fn " must be __cdecl (HOST_CALL)")
HOST_PIN_CDECL(EventHandler);
HOST_PIN_CDECL(InitDtxPluginFn);
HOST_PIN_CDECL(GetConfigDirectoryFn);
HOST_PIN_CDECL(LogMessageFn);
HOST_PIN_CDECL(GetFunctionFn);
HOST_PIN_CDECL(CallFunctionFn);
HOST_PIN_CDECL(RegisterEventHandlerFn);
HOST_PIN_CDECL(GetFilterChainFn);
HOST_PIN_CDECL(GetChainFiltersFn);
HOST_PIN_CDECL(SetFilterParamFn);
HOST_PIN_CDECL(GetFilterParamFn);
HOST_PIN_CDECL(ReadFrameDataFn);
HOST_PIN_CDECL(GetFirstDeviceFn);
HOST_PIN_CDECL(GetNextDeviceFn);
HOST_PIN_CDECL(FindNewDevicesFn);
HOST_PIN_CDECL(GetHwItemCountFn);
HOST_PIN_CDECL(GetHwItemInfoFn);
HOST_PIN_CDECL(SetHwItemFn);
HOST_PIN_CDECL(GetDeviceLabelFn);
HOST_PIN_CDECL(WaitDeviceReadyFn);
HOST_PIN_CDECL(DeviceFn);
HOST_PIN_CDECL(SetReadoutSettingsFn);
HOST_PIN_CDECL(DacsFn);
HOST_PIN_CDECL(SenseDacFn);
HOST_PIN_CDECL(GetDacsAnalogFn);
HOST_PIN_CDECL(GetDacInfoFn);
HOST_PIN_CDECL(SetDacAnalogFn);
HOST_PIN_CDECL(PixelConfigFn);
HOST_PIN_CDECL(ResetPixelConfigFn);
HOST_PIN_CDECL(SavePixelConfigFn);
HOST_PIN_CDECL(PerformAcquisitionFn);
HOST_PIN_CDECL(PerformTestPulseAcquisitionFn);
HOST_PIN_CDECL(PerformDigitalTestFn);
HOST_PIN_CDECL(GetFrameFn);
HOST_PIN_CDECL(GetDeviceInfoFn);
HOST_PIN_CDECL(GetDeviceChipCountFn);
HOST_PIN_CDECL(GetInfoMessageFn);
#undef HOST_PIN_CDECL
#endif

}  // namespace host
