// USB driver layer: the handful of driver calls the flasher makes to reach a readout interface's FTDI chip,
// behind one interface so that the flasher runs unchanged on the simulated interfaces and on real hardware.
//
// Every call returns a Status shaped after the FTDI driver's codes: 0 (`ok`) is success, anything else a failure.
// No call throws. Calls on a handle that is not open (including `kNoHandle`) fail with `invalidHandle`.
//
// Backends (chosen at run time by the environment setting LUMETRA_USB_DRIVER, see `systemDriver`):
//   - "sim":    simulated readout interfaces with a firmware model (control API in usb/SimBus.h);
//   - "serial": real FTDI interfaces on Linux through the kernel's USB-serial driver (descriptions from sysfs,
//               data through /dev/ttyUSB*); the default on Linux when LUMETRA_USB_DRIVER is unset;
//   - "d2xx":   real FTDI interfaces through FTDI's own driver library, loaded at run time (FTD2XX.DLL on
//               Windows, libftd2xx.so elsewhere, or the file LUMETRA_D2XX_LIBRARY names); the default on Windows.
//
// A driver object is not thread-safe towards one handle: callers make one call at a time per handle (the flasher
// runs on its caller's thread only). The "sim" backend's control API may be used from other threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace usb {

// Driver status codes (values follow the FTDI driver's numbering).
using Status = int;
inline constexpr Status ok = 0;
inline constexpr Status invalidHandle = 1;
inline constexpr Status deviceNotFound = 2;
inline constexpr Status deviceNotOpened = 3;
inline constexpr Status ioError = 4;
inline constexpr Status insufficientResources = 5;
inline constexpr Status invalidParameter = 6;
inline constexpr Status otherError = 18;

// An open device. 0 is "no device"; a closed handle is never handed out again by the same driver object.
using Handle = std::uint64_t;
inline constexpr Handle kNoHandle = 0;

// Descriptions are what the driver reads into a 64-byte buffer: at most 63 characters. Longer product strings are
// cut to 63 characters, and the cut text is also the key by which the device is opened.
inline constexpr std::size_t kDescriptionCapacity = 64;

// Purge masks.
inline constexpr unsigned purgeRx = 1;
inline constexpr unsigned purgeTx = 2;

class UsbDriver {
public:
    virtual ~UsbDriver() = default;

    // Builds the device information list and returns the number of attached devices in `count` (0 on failure).
    // Does not block. The index order stays valid until the next call.
    virtual Status createDeviceInfoList(unsigned& count) = 0;

    // Description of the device at `index` of the last device information list. Does not block.
    // Fails with `deviceNotFound` when the index is out of range or the device has gone.
    virtual Status getDeviceDescription(unsigned index, std::string& description) = 0;

    // The listing form of a separate tool: the number of attached devices only (a fresh scan). Does not block.
    virtual Status listDeviceCount(unsigned& count) = 0;

    // The listing form of a separate tool: descriptions of all attached devices in index order, at most
    // `maxCount` of them (a fresh scan; the count may have changed since `listDeviceCount`). Does not block.
    virtual Status listDescriptions(unsigned maxCount, std::vector<std::string>& descriptions) = 0;

    // Opens the first attached device whose description equals `description`. On success `handle` is a new
    // handle; on failure it is `kNoHandle` and the status is `deviceNotFound` (no such device) or
    // `deviceNotOpened` (present but could not be opened). Does not block beyond opening the device node.
    virtual Status openByDescription(std::string_view description, Handle& handle) = 0;

    // Closes the handle; it is invalid afterwards whatever the status. Does not block.
    virtual Status close(Handle handle) = 0;

    // Discards what the driver holds in its receive (`purgeRx`) and/or transmit (`purgeTx`) buffers.
    virtual Status purge(Handle handle, unsigned mask) = 0;

    // Read and write time-outs in milliseconds for this handle; 0 means the backend's default (see below).
    virtual Status setTimeouts(Handle handle, unsigned readMs, unsigned writeMs) = 0;

    // Bytes waiting in the receive queue, bytes still in the transmit queue, and an event word (always 0 here).
    // Does not block. Fails with `ioError` when the device has gone.
    virtual Status getStatus(Handle handle, unsigned& rxQueue, unsigned& txQueue, unsigned& events) = 0;

    // Reads up to `size` bytes into `buffer`; blocks until `size` bytes have arrived or the read time-out has
    // passed, and returns `ok` with `bytesRead` (possibly fewer than `size`) in both cases. Fails with `ioError`
    // when the device has gone or the transfer fails.
    virtual Status read(Handle handle, void* buffer, unsigned size, unsigned& bytesRead) = 0;

    // Writes `size` bytes; blocks until all are handed to the device or the write time-out has passed. A write
    // that times out before every byte went out fails with `ioError`; `bytesWritten` tells how many did.
    virtual Status write(Handle handle, const void* data, unsigned size, unsigned& bytesWritten) = 0;
    // The clock the driver's waits pass on: the steady clock; the simulated bus's own time on the "sim" backend, so
    // that callers bounding their work in time see the waits a simulated device makes them wait.
    virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
};

// Where the "serial" backend looks for its devices.
struct SerialPaths {
    std::string sysfsRoot = "/sys";  // ttys under <sysfsRoot>/class/tty/ttyUSB*
    std::string devRoot = "/dev";    // device nodes <devRoot>/ttyUSB*
};

// Default time-outs of the "serial" backend while none are set (so that a stalled device never blocks forever).
inline constexpr unsigned kSerialDefaultTimeoutMs = 5000;

// The "serial" backend: each /sys/class/tty/ttyUSB<n> whose USB device has a product string is one device, in
// ascending order of n; its description is that product string. Data goes through the tty in raw mode.
std::unique_ptr<UsbDriver> makeSerialDriver(SerialPaths paths = {});

// The "sim" backend: a view of the process-wide simulated bus (usb/SimBus.h). Several such drivers share it.
std::unique_ptr<UsbDriver> makeSimDriver();

// The "d2xx" backend on the library at `library` (a bare name is searched the system's way). Null when the library
// cannot be loaded or lacks one of the calls, with the reason in *error.
std::unique_ptr<UsbDriver> makeD2xxDriver(const std::string& library, std::string* error = nullptr);

// A backend by name: "sim", "serial" (Linux; paths from LUMETRA_SYSFS_ROOT and LUMETRA_DEV_ROOT when set) or "d2xx"
// (its library from LUMETRA_D2XX_LIBRARY when set). Any other name, or a "d2xx" whose library is missing (which is
// said on standard error and put in *problem when given), gives a driver that sees no devices and fails every call
// with `otherError`.
std::unique_ptr<UsbDriver> makeDriver(std::string_view name, std::string* problem = nullptr);

// "d2xx" on Windows, "serial" elsewhere.
const char* defaultDriverName();

// The process-wide driver, made on first use by `makeDriver` with the value of LUMETRA_USB_DRIVER (the default
// driver when unset or empty). Lives until the end of the process.
UsbDriver& systemDriver();

// Why the process-wide driver reaches no interface at all (its library could not be loaded), or "" when it loaded.
// A window program shows it to the user, who has no standard error to read.
const std::string& systemDriverProblem();

}  // namespace usb
