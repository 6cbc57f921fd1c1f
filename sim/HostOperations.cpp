/*
 * Builds the host's operation rows at compile time, each pairing a slot and name with a C-callable
 * trampoline generated from a SimHost member function pointer. A trampoline looks up the active
 * host on every call, forwards as many leading arguments as the method takes, and turns a missing
 * host or any exception into -1. kBySlot indexes the rows by slot once, for hostOperation;
 * findHostOperation searches the rows by name.
 */
#include "sim/HostOperations.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include "sim/SimHost.h"

namespace sim {

namespace {

// Only a non-const SimHost member function pointer matches the specialisation below, so any other
// kind of method leaves the primary template undefined and the row fails to compile.
template <class Method>
struct MethodArity;
template <class R, class... M>
struct MethodArity<R (SimHost::*)(M...)> : std::integral_constant<std::size_t, sizeof...(M)> {};

/// The C function of host function type Fn that calls Method on the active host. Only a type of the host's calling
/// convention has a definition, so a row of any other convention does not compile (the i686 build has two). The
/// host's trailing reserved arguments that the method does not take are dropped. No exception crosses into a
/// plug-in, and a word called after the host has gone answers failure.
template <class Fn, auto Method>
struct Trampoline;

template <class R, class... A, auto Method>
struct Trampoline<R(HOST_CALL*)(A...), Method> {
    // The number of the host's arguments that reach the method; a host function of four arguments
    // bound to a method of three drops the fourth.
    static constexpr std::size_t kTaken = MethodArity<decltype(Method)>::value;
    static_assert(kTaken <= sizeof...(A), "the method takes more arguments than the host passes");

    // Expands the first kTaken tuple elements as arguments: index_sequence<0, 1, 2> passes get<0>,
    // get<1> and get<2>.
    template <std::size_t... I>
    static R invoke(SimHost& host, std::tuple<A...>& args, std::index_sequence<I...>) {
        return (host.*Method)(std::get<I>(args)...);
    }

    // The host is read at call time rather than bound to the row, so one table word serves
    // whichever SimHost is current and answers -1 once the destructor has cleared it.
    static R HOST_CALL call(A... arguments) {
        SimHost* host = SimHost::active();
        if (!host) return -1;
        try {
            // The arguments are copied into a tuple so that a prefix of them can be picked by
            // index.
            std::tuple<A...> args{arguments...};
            return invoke(*host, args, std::make_index_sequence<kTaken>());
        } catch (...) {
            return -1;
        }
    }

    // Every argument is value-initialised, giving zeros and null pointers, and goes through the
    // same path a plug-in call takes.
    static std::int32_t probe() { return call(A{}...); }
};

template <class Fn, auto Method>
HostOperation row(host::Op slot, const char* name) {
#if defined(_WIN32) && !defined(_WIN64)
    static_assert(host::convention::kIsCdecl<Fn>, "a host operation must be HOST_CALL");
#endif
    using T = Trampoline<Fn, Method>;
    // The generated function must have exactly the table's declared type, so the cast to a table
    // word below starts from that signature.
    static_assert(std::is_same_v<decltype(&T::call), Fn>);
    return {slot, name, reinterpret_cast<host::Word>(&T::call), &T::probe};
}

using H = SimHost;

// clang-format off
const std::array kRows = {
    row<host::GetConfigDirectoryFn, &H::getConfigDirectory>(host::kGetConfigDirectory, "getConfigDirectory"),
    row<host::LogMessageFn, &H::logMessage>(host::kLogMessage, "logMessage"),
    row<host::GetFunctionFn, &H::getFirstFunction>(host::kGetFirstFunction, "getFirstFunction"),
    row<host::GetFunctionFn, &H::getNextFunction>(host::kGetNextFunction, "getNextFunction"),
    row<host::CallFunctionFn, &H::callFunction>(host::kCallFunction, "callFunction"),
    row<host::RegisterEventHandlerFn, &H::registerEventHandler>(host::kRegisterEventHandler, "registerEventHandler"),
    row<host::GetFilterChainFn, &H::getFirstFilterChain>(host::kGetFirstFilterChain, "getFirstFilterChain"),
    row<host::GetFilterChainFn, &H::getNextFilterChain>(host::kGetNextFilterChain, "getNextFilterChain"),
    row<host::GetChainFiltersFn, &H::getChainFilters>(host::kGetChainFilters, "getChainFilters"),
    row<host::SetFilterParamFn, &H::setFilterParam>(host::kSetFilterParam, "setFilterParam"),
    row<host::GetFilterParamFn, &H::getFilterParam>(host::kGetFilterParam, "getFilterParam"),
    row<host::ReadFrameDataFn, &H::readFrameData>(host::kReadFrameData, "readFrameData"),
    row<host::GetFirstDeviceFn, &H::getFirstDevice>(host::kGetFirstDevice, "getFirstDevice"),
    row<host::GetNextDeviceFn, &H::getNextDevice>(host::kGetNextDevice, "getNextDevice"),
    row<host::FindNewDevicesFn, &H::findNewDevices>(host::kFindNewDevices, "findNewDevices"),
    row<host::GetHwItemCountFn, &H::getHwItemCount>(host::kGetHwItemCount, "getHwItemCount"),
    row<host::GetHwItemInfoFn, &H::getHwItemInfo>(host::kGetHwItemInfo, "getHwItemInfo"),
    row<host::SetHwItemFn, &H::setHwItem>(host::kSetHwItem, "setHwItem"),
    row<host::GetDeviceLabelFn, &H::getDeviceLabel>(host::kGetDeviceLabel, "getDeviceLabel"),
    row<host::WaitDeviceReadyFn, &H::waitDeviceReady>(host::kWaitDeviceReady, "waitDeviceReady"),
    row<host::DeviceFn, &H::refreshDacs>(host::kRefreshDacs, "refreshDacs"),
    row<host::DeviceFn, &H::reconnectDevice>(host::kReconnectDevice, "reconnectDevice"),
    row<host::SetReadoutSettingsFn, &H::setReadoutSettings>(host::kSetReadoutSettings, "setReadoutSettings"),
    row<host::DeviceFn, &H::setDefaultDacs>(host::kSetDefaultDacs, "setDefaultDacs"),
    row<host::DacsFn, &H::setDacs>(host::kSetDacs, "setDacs"),
    row<host::DacsFn, &H::getDacs>(host::kGetDacs, "getDacs"),
    row<host::SenseDacFn, &H::senseDac>(host::kSenseDac, "senseDac"),
    row<host::GetDacsAnalogFn, &H::getDacsAnalog>(host::kGetDacsAnalog, "getDacsAnalog"),
    row<host::GetDacInfoFn, &H::getDacInfo>(host::kGetDacInfo, "getDacInfo"),
    row<host::SetDacAnalogFn, &H::setDacAnalog>(host::kSetDacAnalog, "setDacAnalog"),
    row<host::PixelConfigFn, &H::setPixelConfig>(host::kSetPixelConfig, "setPixelConfig"),
    row<host::PixelConfigFn, &H::getPixelConfig>(host::kGetPixelConfig, "getPixelConfig"),
    row<host::ResetPixelConfigFn, &H::resetPixelConfig>(host::kResetPixelConfig, "resetPixelConfig"),
    row<host::SavePixelConfigFn, &H::savePixelConfig>(host::kSavePixelConfig, "savePixelConfig"),
    row<host::PerformAcquisitionFn, &H::performAcquisition>(host::kPerformAcquisition, "performAcquisition"),
    row<host::PerformTestPulseAcquisitionFn, &H::performTestPulseAcquisition>(host::kPerformTestPulseAcquisition,
                                                                              "performTestPulseAcquisition"),
    row<host::PerformDigitalTestFn, &H::performDigitalTest>(host::kPerformDigitalTest, "performDigitalTest"),
    row<host::GetFrameFn, &H::getFrame>(host::kGetFrame, "getFrame"),
    row<host::GetDeviceInfoFn, &H::getDeviceInfo>(host::kGetDeviceInfo, "getDeviceInfo"),
    row<host::GetDeviceChipCountFn, &H::getDeviceChipCount>(host::kGetDeviceChipCount, "getDeviceChipCount"),
    row<host::GetInfoMessageFn, &H::getInfoMessage>(host::kGetInfoMessage, "getInfoMessage"),
};
// clang-format on

// Rows by slot, for the lookups every call makes.
const auto kBySlot = [] {
    // Value-initialised to null, so a slot without a row reads null; at() throws for a slot beyond
    // kTableWords instead of writing past the array, and a later row with the same slot replaces
    // an earlier one.
    std::array<const HostOperation*, host::kTableWords> slots{};
    for (const auto& r : kRows) slots.at(static_cast<std::size_t>(r.slot)) = &r;
    return slots;
}();

}  // namespace

std::span<const HostOperation> hostOperations() {
    // The span views a namespace-scope array, so it stays valid for the life of the program.
    return kRows;
}

const HostOperation* findHostOperation(std::string_view name) {
    // A string_view compared with a const char* compares content; the first row with exactly that
    // name wins.
    auto it = std::find_if(kRows.begin(), kRows.end(), [&](const HostOperation& r) { return name == r.name; });
    return it == kRows.end() ? nullptr : &*it;
}

const HostOperation& hostOperation(host::Op slot) {
    const auto index = static_cast<std::size_t>(slot);
    // Rejects an index past the array as well as a slot no row filled, such as the version word.
    if (index >= kBySlot.size() || !kBySlot[index]) throw std::out_of_range("no host operation in that slot");
    return *kBySlot[index];
}

}  // namespace sim
