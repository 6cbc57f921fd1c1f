/*
 * Registers the host functions of the simulated device modules in a FunctionCatalogue. Each entry
 * carries its module, name, description, input and output field specs, whether it is listed, and a
 * handler that reads raw input bytes, fills raw output bytes and returns a status. The handler
 * also sets detail to a text naming the call's arguments. Per-device handlers reach the device
 * only through SimHost::withDevice or its acquisition calls and pass their result back. The same
 * device functions are installed under two module names, while the general functions of the other
 * modules are installed once, and the USB switch states live in this object under its own mutex.
 */
#include "sim/DeviceModule.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <sstream>

#include "sim/SimHost.h"

namespace sim {

namespace {

// Copies bytes instead of casting the pointer, so a caller's buffer may be unaligned for T.
template <class T>
T load(const void* from) {
    T value;
    std::memcpy(&value, from, sizeof value);
    return value;
}

// The counterpart of load: writes exactly sizeof value bytes into the caller's buffer.
template <class T>
void store(void* to, const T& value) {
    std::memcpy(to, &value, sizeof value);
}

// A null pointer gives an empty text, and at most 4096 bytes are read, so a text without its
// terminator stops there.
std::string copyCallerText(const char* text) {
    return text ? std::string(text, strnlen(text, 4096)) : std::string();
}

// The describe overloads turn a block into the "name=value" detail text of a Set call.
std::string describe(const host::AcqPars& b) {
    std::ostringstream s;
    s << "acqType=" << b.acqType << " acqCount=" << b.acqCount << " acqTime=" << b.acqTime;
    return s.str();
}
std::string describe(const host::AcqRepeat& b) {
    std::ostringstream s;
    s << "repeatEnabled=" << b.repeatEnabled << " repeatCount=" << b.repeatCount << " repeatDelay=" << b.repeatDelay;
    return s.str();
}
std::string describe(const host::RawOutput& b) {
    return "enabled=" + std::to_string(b.enabled) + " mode=" + std::to_string(b.mode) +
           " fileName=" + copyCallerText(b.fileName);
}
std::string describe(const host::FiltOutput& b) {
    return "chainIndex=" + std::to_string(b.chainIndex) + " mode=" + std::to_string(b.mode) +
           " fileName=" + copyCallerText(b.fileName);
}
std::string describe(const host::RepOutputPars& b) {
    return "outputType=" + std::to_string(b.outputType) + " digits=" + std::to_string(b.digits) +
           " start=" + std::to_string(b.start);
}
std::string describe(const host::ImgPars& b) {
    return "colorMap=" + std::to_string(b.colorMap) + " imageOutput=" + std::to_string(b.imageOutput) +
           " frameRangeType=" + std::to_string(b.frameRangeType) +
           " integralRangeType=" + std::to_string(b.integralRangeType);
}
std::string describe(const host::ImgRanges& b) {
    std::ostringstream s;
    s << "frameFrom=" << b.frameFrom << " frameTo=" << b.frameTo << " integralFrom=" << b.integralFrom
      << " integralTo=" << b.integralTo;
    return s.str();
}
std::string describe(const host::IncIntegral& b) {
    return "incrementalIntegralOutput=" + std::to_string(b.incrementalIntegralOutput);
}

// Reads a block out of the device (Get) or writes one into it (Set); the device lock is held meanwhile.
template <class Block>
struct BlockAccess {
    // Plain function pointers, which the captureless lambdas below convert to, so an access pair
    // can be captured by value.
    Block (*get)(const SimDevice&);
    void (*put)(SimDevice&, const Block&);
};

// Blocks without text are copied whole between the device settings and the caller's record.
const BlockAccess<host::AcqPars> kAcqPars{[](const SimDevice& d) { return d.settings.acqPars; },
                                          [](SimDevice& d, const host::AcqPars& b) { d.settings.acqPars = b; }};
const BlockAccess<host::AcqRepeat> kAcqRepeat{[](const SimDevice& d) { return d.settings.acqRepeat; },
                                              [](SimDevice& d, const host::AcqRepeat& b) { d.settings.acqRepeat = b; }};
// Only the RawOutput and FiltOutput blocks differ in shape from the settings; they gather their
// fields into the block and copy the text back.
const BlockAccess<host::RawOutput> kRawOutput{
    [](const SimDevice& d) {
        // The block gets the pointer the stored name's c_str gives, not a copy of the text; the
        // const_cast only fits the block's char* field.
        return host::RawOutput{d.settings.rawEnabled, d.settings.rawMode,
                               const_cast<char*>(d.settings.rawFileName.c_str())};
    },
    [](SimDevice& d, const host::RawOutput& b) {
        // The enabled flag and mode are stored as given, without range checks.
        d.settings.rawEnabled = b.enabled;
        d.settings.rawMode = b.mode;
        d.settings.rawFileName.set(copyCallerText(b.fileName));  // copied: the caller's text may go away
    }};
// Mirrors kRawOutput for the filtered output: chain index, mode and a file name copied on Set.
const BlockAccess<host::FiltOutput> kFiltOutput{[](const SimDevice& d) {
                                                    return host::FiltOutput{
                                                        d.settings.filtChainIndex, d.settings.filtMode,
                                                        const_cast<char*>(d.settings.filtFileName.c_str())};
                                                },
                                                [](SimDevice& d, const host::FiltOutput& b) {
                                                    d.settings.filtChainIndex = b.chainIndex;
                                                    d.settings.filtMode = b.mode;
                                                    d.settings.filtFileName.set(copyCallerText(b.fileName));
                                                }};
// The three repeated-output numbers are stored as given; start 1 is what makes the acquisition
// engine continue its numbering.
const BlockAccess<host::RepOutputPars> kRepOutput{
    [](const SimDevice& d) { return d.settings.repOutput; },
    [](SimDevice& d, const host::RepOutputPars& b) { d.settings.repOutput = b; }};
const BlockAccess<host::ImgPars> kImgPars{[](const SimDevice& d) { return d.settings.imgPars; },
                                          [](SimDevice& d, const host::ImgPars& b) { d.settings.imgPars = b; }};
const BlockAccess<host::ImgRanges> kImgRanges{[](const SimDevice& d) { return d.settings.imgRanges; },
                                              [](SimDevice& d, const host::ImgRanges& b) { d.settings.imgRanges = b; }};
const BlockAccess<host::IncIntegral> kIncIntegral{
    [](const SimDevice& d) { return d.settings.incIntegral; },
    [](SimDevice& d, const host::IncIntegral& b) { d.settings.incIntegral = b; }};

// The first input of every per-device function: one 32-bit device id.
ParamSpec deviceParam() {
    return {host::kI32, 1, "device id"};
}

// Registers a Get and a Set function for one block. Get takes the device id and returns the
// block's fields, and Set takes the id followed by those fields. host is captured by reference, so
// it must outlive the catalogue's use of these handlers.
template <class Block>
void addBlock(FunctionCatalogue& catalogue, SimHost& host, const std::string& module, const std::string& name,
              const BlockAccess<Block>& access, std::vector<ParamSpec> fields, bool listed) {
    // Set's inputs are the device id followed by the block's fields, the same order as
    // host::SetRecord<Block>.
    std::vector<ParamSpec> setInputs{deviceParam()};
    setInputs.insert(setInputs.end(), fields.begin(), fields.end());

    // listed applies to both functions of the block.
    catalogue.add({module,
                   "Get" + name,
                   "Reads the " + name + " block of a device",
                   {deviceParam()},
                   fields,
                   listed,
                   [&host, access](void* inputs, void* outputs, std::string& detail) -> std::int32_t {
                       // The input buffer starts with the device id.
                       if (!inputs || !outputs) return -1;
                       const auto device = load<std::int32_t>(inputs);
                       detail = std::to_string(device);
                       // Value-initialized, so fields a Get does not fill are zero rather than
                       // garbage.
                       Block block{};
                       const std::int32_t r = host.withDevice(device, [&](SimDevice& d) {
                           block = access.get(d);
                           return 0;
                       });
                       // The output buffer is written only on success, so a failed call leaves the
                       // caller's bytes as they were.
                       if (r == 0) store(outputs, block);
                       return r;
                   }});
    // Set has no outputs; it only writes the block into the device.
    catalogue.add({module,
                   "Set" + name,
                   "Writes the " + name + " block of a device",
                   setInputs,
                   {},
                   listed,
                   [&host, access](void* inputs, void*, std::string& detail) -> std::int32_t {
                       if (!inputs) return -1;
                       // The whole record is read at once, the device id followed by the block.
                       const auto record = load<host::SetRecord<Block>>(inputs);
                       detail = std::to_string(record.deviceId) + " " + describe(record.block);
                       // The device's result, nonzero for a failure, is returned unchanged, and
                       // put runs only when withDevice calls the lambda.
                       return host.withDevice(record.deviceId, [&](SimDevice& d) {
                           access.put(d, record.block);
                           return 0;
                       });
                   }});
}

// A function whose one input is the device id and which has no output.
void addDeviceAction(FunctionCatalogue& catalogue, const std::string& module, const std::string& name,
                     const std::string& description, std::function<std::int32_t(std::int32_t)> action) {
    // Every action is listed and has no outputs; its result is whatever the action returns.
    catalogue.add({module,
                   name,
                   description,
                   {deviceParam()},
                   {},
                   true,
                   [action = std::move(action)](void* inputs, void*, std::string& detail) -> std::int32_t {
                       // A call without inputs fails with -1 before any device is touched.
                       if (!inputs) return -1;
                       const auto device = load<std::int32_t>(inputs);
                       detail = std::to_string(device);
                       return action(device);
                   }});
}

}  // namespace

// The block and acquisition functions go in under both module names, with the same handlers over
// the same host.
void DeviceModule::install(FunctionCatalogue& catalogue) {
    installBlocks(catalogue, "dtxctrlui");
    installBlocks(catalogue, "jdtxctrlui");
    installGeneral(catalogue);
}

// Each field spec gives the type, count and name of one block member in layout order, which the
// caller's buffer must match.
void DeviceModule::installBlocks(FunctionCatalogue& c, const std::string& module) {
    using P = ParamSpec;
    const auto I32 = host::kI32;
    const auto DBL = host::kDouble;
    // AcqPars is laid out as two 32-bit integers followed by one double.
    addBlock(c, host_, module, "AcqPars", kAcqPars, {P{I32, 1, "AcqType"}, P{I32, 1, "AcqCount"}, P{DBL, 1, "AcqTime"}},
             true);
    addBlock(c, host_, module, "AcqRepeat", kAcqRepeat,
             {P{I32, 1, "RepeatEnabled"}, P{I32, 1, "RepeatCount"}, P{DBL, 1, "RepeatDelay"}}, true);
    // The output blocks carry a text pointer: callable, not listed.
    addBlock(c, host_, module, "RawOutput", kRawOutput, {}, false);
    addBlock(c, host_, module, "FiltOutput", kFiltOutput, {}, false);
    addBlock(c, host_, module, "RepOutputPars", kRepOutput,
             {P{I32, 1, "OutputType"}, P{I32, 1, "Digits"}, P{I32, 1, "Start"}}, true);
    addBlock(
        c, host_, module, "ImgPars", kImgPars,
        {P{I32, 1, "ColorMap"}, P{I32, 1, "ImageOutput"}, P{I32, 1, "FrameRangeType"}, P{I32, 1, "IntegralRangeType"}},
        true);
    addBlock(c, host_, module, "ImgRanges", kImgRanges,
             {P{DBL, 1, "FrameFrom"}, P{DBL, 1, "FrameTo"}, P{DBL, 1, "IntegralFrom"}, P{DBL, 1, "IntegralTo"}}, true);
    addBlock(c, host_, module, "IncIntegral", kIncIntegral, {P{I32, 1, "IncrementalIntegralOutput"}}, true);

    // A plain reference to the host, captured by the lambdas below.
    SimHost& host = host_;
    addDeviceAction(c, module, "StartAcq", "Starts the configured acquisitions",
                    [&host](std::int32_t device) { return host.startAcquisition(device); });
    addDeviceAction(c, module, "AbortAcq", "Stops a running acquisition",
                    [&host](std::int32_t device) { return host.abortAcquisition(device); });
    // The seven output specs follow host::AcqProgress field by field.
    c.add({module,
           "GetAcqProgress",
           "Progress of the running acquisition",
           {deviceParam()},
           {P{host::kU32, 1, "Active"}, P{host::kU32, 1, "AcqIndex"}, P{DBL, 1, "RunTime"}, P{DBL, 1, "TotalTime"},
            P{DBL, 1, "AcqProgress"}, P{DBL, 1, "TotalProgress"}, P{I32, 1, "Repetition"}},
           true,
           [&host](void* inputs, void* outputs, std::string& detail) -> std::int32_t {
               // Like the Get functions, the outputs are stored only when the host returns 0.
               if (!inputs || !outputs) return -1;
               const auto device = load<std::int32_t>(inputs);
               detail = std::to_string(device);
               host::AcqProgress progress{};
               const std::int32_t r = host.acquisitionProgress(device, progress);
               // The progress is copied from the host's snapshot, so every field comes from the
               // same moment.
               if (r == 0) store(outputs, progress);
               return r;
           }});
}

// Installs the functions that do not belong to a device: the USB switch, the manager queries and
// the math helpers, each under its own module name once.
void DeviceModule::installGeneral(FunctionCatalogue& c) {
    using P = ParamSpec;
    // The switch index must lie in [0, kUsbSwitches); any other index fails with -1 and changes
    // nothing.
    c.add({"usbswitch",
           "EnableDevice",
           "Switches the power of a USB hub port",
           {P{host::kI32, 1, "switch index"}, P{host::kI32, 1, "enable"}},
           {},
           true,
           [this](void* inputs, void*, std::string& detail) -> std::int32_t {
               if (!inputs) return -1;
               const auto request = load<host::UsbSwitchRequest>(inputs);
               detail = std::to_string(request.switchIndex) + " " + std::to_string(request.enable);
               // The range is checked before the lock is taken.
               if (request.switchIndex < 0 || request.switchIndex >= kUsbSwitches) return -1;
               std::lock_guard lock(mutex_);
               // Any nonzero enable is stored as 1, e.g. 5 gives 1.
               switches_[static_cast<std::size_t>(request.switchIndex)] = request.enable ? 1 : 0;
               return 0;
           }});
    // The output is a fixed 32-char text.
    c.add({"dtxmgr",
           "GetVersion",
           "Version text of the host",
           {},
           {P{host::kChar, 32, "version"}},
           true,
           [](void*, void* outputs, std::string&) -> std::int32_t {
               if (!outputs) return -1;
               // A char array initialized from a shorter literal is zero-filled to its end, so all
               // 32 bytes written below are defined.
               char text[32] = "Corvane simulated host 2.0";
               // Always writes the full 32 bytes, including the zero padding.
               std::memcpy(outputs, text, sizeof text);
               return 0;
           }});
    SimHost& host = host_;
    // The host's count is narrowed to a 32-bit integer for the output.
    c.add({"dtxmgr",
           "GetDeviceCount",
           "Number of devices",
           {},
           {P{host::kI32, 1, "count"}},
           true,
           [&host](void*, void* outputs, std::string&) -> std::int32_t {
               if (!outputs) return -1;
               // The output is written as one 32-bit integer.
               store(outputs, static_cast<std::int32_t>(host.deviceCount()));
               return 0;
           }});
    // The input is read as raw bytes, not as a checked string.
    c.add({"dtxmgr",
           "Echo",
           "Returns its text in upper case",
           {P{host::kString, 8, "text"}},
           {P{host::kString, 8, "upper case text"}},
           true,
           [](void* inputs, void* outputs, std::string& detail) -> std::int32_t {
               if (!inputs || !outputs) return -1;
               char text[32];
               // Reads a fixed 32 bytes from the caller's input.
               std::memcpy(text, inputs, sizeof text);
               // Forces a terminator, so at most 31 characters are used even if the input has
               // none.
               text[31] = '\0';
               detail = text;
               // Upper-cases up to the terminator through unsigned char, as std::toupper requires,
               // e.g. "ab1" gives "AB1"; bytes after the terminator are copied back unchanged.
               for (char* p = text; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
               std::memcpy(outputs, text, sizeof text);
               return 0;
           }});
    // Returns the three results as three consecutive 32-bit integers.
    c.add({"mathx",
           "Add",
           "Sum, difference and product of two numbers",
           {P{host::kI32, 1, "a"}, P{host::kI32, 1, "b"}},
           {P{host::kI32, 3, "a+b, a-b, a*b"}},
           true,
           [](void* inputs, void* outputs, std::string& detail) -> std::int32_t {
               if (!inputs || !outputs) return -1;
               const auto* in = static_cast<const std::uint8_t*>(inputs);
               // Both inputs are widened to 64 bits, where their sum, difference and product
               // cannot overflow.
               const auto a = static_cast<std::int64_t>(load<std::int32_t>(in));
               const auto b = static_cast<std::int64_t>(load<std::int32_t>(in + 4));
               detail = std::to_string(a) + " " + std::to_string(b);
               // Wrapping like the 32-bit host would, without signed overflow.
               const std::int32_t out[3] = {static_cast<std::int32_t>(static_cast<std::uint32_t>(a + b)),
                                            static_cast<std::int32_t>(static_cast<std::uint32_t>(a - b)),
                                            static_cast<std::int32_t>(static_cast<std::uint32_t>(a * b))};
               // Example: a 2147483647 and b 1 give a sum of 2147483648, which reduced modulo 2^32
               // comes back as -2147483648.
               std::memcpy(outputs, out, sizeof out);
               return 0;
           }});
    // The two doubles sit at offsets 0 and 8 of the input buffer.
    c.add({"mathx",
           "Scale",
           "Multiplies a value by a factor",
           {P{host::kDouble, 1, "value"}, P{host::kDouble, 1, "factor"}},
           {P{host::kDouble, 1, "product"}},
           true,
           [](void* inputs, void* outputs, std::string&) -> std::int32_t {
               if (!inputs || !outputs) return -1;
               const auto* in = static_cast<const std::uint8_t*>(inputs);
               // The product follows IEEE rules, so infinities and NaN pass through.
               store(outputs, load<double>(in) * load<double>(in + 8));
               return 0;
           }});
}

// Returns 0 or 1 for a valid index and -1 for one out of range.
int DeviceModule::usbSwitchState(int index) const {
    // The same bounds that EnableDevice checks.
    if (index < 0 || index >= kUsbSwitches) return -1;
    std::lock_guard lock(mutex_);
    return switches_[static_cast<std::size_t>(index)];
}

}  // namespace sim
