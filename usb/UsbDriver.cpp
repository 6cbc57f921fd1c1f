// Choosing a backend by name, and the process-wide driver.
#include "usb/UsbDriver.h"

#include <cstdio>
#include <optional>

#include "platform/SystemInfo.h"
#include "usb/D2xxApi.h"

namespace usb {

namespace {

// The driver for an unknown backend name: no devices, every call fails.
class NoDriver final : public UsbDriver {
public:
    // Every method zeroes its outputs with a comma expression before failing, so callers see 0,
    // kNoHandle or an empty list, never stale values.
    Status createDeviceInfoList(unsigned& count) override { return (count = 0, otherError); }
    Status getDeviceDescription(unsigned, std::string&) override { return otherError; }
    Status listDeviceCount(unsigned& count) override { return (count = 0, otherError); }
    Status listDescriptions(unsigned, std::vector<std::string>& d) override { return (d.clear(), otherError); }
    Status openByDescription(std::string_view, Handle& handle) override { return (handle = kNoHandle, otherError); }
    Status close(Handle) override { return otherError; }
    Status purge(Handle, unsigned) override { return otherError; }
    Status setTimeouts(Handle, unsigned, unsigned) override { return otherError; }
    Status getStatus(Handle, unsigned& rx, unsigned& tx, unsigned& ev) override {
        rx = tx = ev = 0;
        return otherError;
    }
    Status read(Handle, void*, unsigned, unsigned& got) override { return (got = 0, otherError); }
    Status write(Handle, const void*, unsigned, unsigned& done) override { return (done = 0, otherError); }
};

// An environment setting; unset and empty alike give nothing.
std::optional<std::string> setting(const char* name) {
    auto value = platform::environmentVariable(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace

std::unique_ptr<UsbDriver> makeDriver(std::string_view name, std::string* problem) {
    // Accepted on every platform, ahead of the platform-specific backends.
    if (name == "sim") return makeSimDriver();
#ifndef _WIN32
    // Built only off Windows; there "serial" falls through to NoDriver.
    if (name == "serial") {
        SerialPaths paths;
        // value_or keeps the SerialPaths defaults ("/sys", "/dev") when the variable is unset or
        // empty.
        paths.sysfsRoot = setting("LUMETRA_SYSFS_ROOT").value_or(paths.sysfsRoot);
        paths.devRoot = setting("LUMETRA_DEV_ROOT").value_or(paths.devRoot);
        return makeSerialDriver(std::move(paths));
    }
#endif
    if (name == "d2xx") {
        const std::string library = setting("LUMETRA_D2XX_LIBRARY").value_or(d2xx::kLibraryName);
        std::string error;
        // On a load failure control falls through to NoDriver after the message below.
        if (auto driver = makeD2xxDriver(library, &error)) return driver;
        // Without its library the backend sees no devices; say why once, where the user looks.
        std::fprintf(stderr, "usb: %s; no FTDI interface can be reached\n", error.c_str());
        std::fflush(stderr);
        // problem is written only for a d2xx load failure; an unknown name leaves it untouched, so
        // systemDriverProblem stays "" for it.
        if (problem) *problem = error;
    }
    return std::make_unique<NoDriver>();
}

const char* defaultDriverName() {
#ifdef _WIN32
    return "d2xx";
#else
    return "serial";
#endif
}

namespace {

// problem is declared before driver, so it is constructed first and is ready when driver's
// initializer writes the load error into it.
struct SystemDriver {
    std::string problem;
    std::unique_ptr<UsbDriver> driver =
        makeDriver(setting("LUMETRA_USB_DRIVER").value_or(defaultDriverName()), &problem);
};

SystemDriver& systemDriverState() {
    // Built on the first call to either accessor (initialization of a function-local static is
    // thread-safe) and kept until the process ends.
    static SystemDriver state;
    return state;
}

}  // namespace

UsbDriver& systemDriver() {
    // Never null: makeDriver always returns an object, NoDriver at worst.
    return *systemDriverState().driver;
}

const std::string& systemDriverProblem() {
    return systemDriverState().problem;
}

}  // namespace usb
