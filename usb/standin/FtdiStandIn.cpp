// A stand-in for FTDI's D2XX driver library, built on the simulated bus: the "d2xx" backend loads it as it would
// load FTD2XX.DLL, so that a whole flash runs through the real loading path without hardware. Its devices, faults
// and flash dump come from the same environment settings as the "sim" backend (LUMETRA_SIM_DEVICES, ...), read
// when the library is first used. Only the calls the backend makes are provided.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "usb/D2xxApi.h"
#include "usb/UsbDriver.h"

#if defined(_WIN32)
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using namespace usb::d2xx;

namespace {

usb::UsbDriver& bus() {
    static const std::unique_ptr<usb::UsbDriver> driver = usb::makeSimDriver();
    return *driver;
}

// The simulated bus hands out small integer handles; they travel as the library's opaque handle.
usb::Handle fromNative(FT_HANDLE handle) {
    return static_cast<usb::Handle>(reinterpret_cast<std::uintptr_t>(handle));
}
FT_HANDLE toNative(usb::Handle handle) {
    return reinterpret_cast<FT_HANDLE>(static_cast<std::uintptr_t>(handle));
}

void copyText(const std::string& text, void* out, std::size_t capacity) {
    std::memset(out, 0, capacity);
    std::memcpy(out, text.data(), std::min(text.size(), capacity - 1));
}

void copyDescription(const std::string& text, void* out) {
    copyText(text, out, usb::kDescriptionCapacity);
}

}  // namespace

STANDIN_EXPORT FT_STATUS D2XX_API FT_CreateDeviceInfoList(DWORD32* numDevices) {
    unsigned n = 0;
    const usb::Status status = bus().createDeviceInfoList(n);
    if (numDevices) *numDevices = n;
    return static_cast<FT_STATUS>(status);
}

STANDIN_EXPORT FT_STATUS D2XX_API FT_GetDeviceInfoDetail(DWORD32 index, DWORD32* flags, DWORD32* type, DWORD32* id,
                                                         DWORD32* locationId, void* serialNumber, void* description,
                                                         FT_HANDLE* handle) {
    // Strict about its out-parameters, so a caller that would crash the real library fails here instead.
    if (!flags || !type || !id || !locationId || !serialNumber || !description || !handle) return FT_INVALID_PARAMETER;
    std::string text;
    const usb::Status status = bus().getDeviceDescription(index, text);
    if (status != usb::ok) return static_cast<FT_STATUS>(status);
    *flags = 0;
    *type = 0;
    *id = 0;
    *locationId = index + 1;
    copyText("SIM" + std::to_string(index), serialNumber, kSerialNumberCapacity);
    copyDescription(text, description);
    *handle = nullptr;
    return FT_OK;
}

STANDIN_EXPORT FT_STATUS D2XX_API FT_ListDevices(void* arg1, void* arg2, DWORD32 flags) {
    if (flags & FT_LIST_NUMBER_ONLY) {
        if (!arg1) return FT_INVALID_PARAMETER;
        unsigned n = 0;
        const usb::Status status = bus().listDeviceCount(n);
        *static_cast<DWORD32*>(arg1) = n;
        return static_cast<FT_STATUS>(status);
    }
    if ((flags & FT_LIST_ALL) && (flags & FT_OPEN_BY_DESCRIPTION)) {
        // arg1: null-terminated array of 64-byte buffers; arg2: out count.
        auto** buffers = static_cast<char**>(arg1);
        if (!buffers) return FT_INVALID_PARAMETER;
        unsigned room = 0;
        while (buffers[room]) ++room;
        std::vector<std::string> descriptions;
        const usb::Status status = bus().listDescriptions(room, descriptions);
        if (status != usb::ok) return static_cast<FT_STATUS>(status);
        for (std::size_t i = 0; i < descriptions.size(); ++i) copyDescription(descriptions[i], buffers[i]);
        if (arg2) *static_cast<DWORD32*>(arg2) = static_cast<DWORD32>(descriptions.size());
        return FT_OK;
    }
    return FT_INVALID_PARAMETER;  // listing by index or by serial number is not needed by our backend
}

STANDIN_EXPORT FT_STATUS D2XX_API FT_OpenEx(void* arg, DWORD32 flags, FT_HANDLE* handle) {
    if (!handle) return FT_INVALID_PARAMETER;
    *handle = nullptr;
    if (flags != FT_OPEN_BY_DESCRIPTION || !arg) return FT_INVALID_PARAMETER;
    usb::Handle opened = usb::kNoHandle;
    const usb::Status status = bus().openByDescription(static_cast<const char*>(arg), opened);
    if (status == usb::ok) *handle = toNative(opened);
    return static_cast<FT_STATUS>(status);
}

STANDIN_EXPORT FT_STATUS D2XX_API FT_Close(FT_HANDLE handle) {
    return static_cast<FT_STATUS>(bus().close(fromNative(handle)));
}

STANDIN_EXPORT FT_STATUS D2XX_API FT_Purge(FT_HANDLE handle, DWORD32 mask) {
    return static_cast<FT_STATUS>(bus().purge(fromNative(handle), mask));
}

STANDIN_EXPORT FT_STATUS D2XX_API FT_SetTimeouts(FT_HANDLE handle, DWORD32 readTimeout, DWORD32 writeTimeout) {
    return static_cast<FT_STATUS>(bus().setTimeouts(fromNative(handle), readTimeout, writeTimeout));
}

STANDIN_EXPORT FT_STATUS D2XX_API FT_GetStatus(FT_HANDLE handle, DWORD32* rxBytes, DWORD32* txBytes, DWORD32* events) {
    unsigned rx = 0, tx = 0, ev = 0;
    const usb::Status status = bus().getStatus(fromNative(handle), rx, tx, ev);
    if (rxBytes) *rxBytes = rx;
    if (txBytes) *txBytes = tx;
    if (events) *events = ev;
    return static_cast<FT_STATUS>(status);
}

STANDIN_EXPORT FT_STATUS D2XX_API FT_Read(FT_HANDLE handle, void* buffer, DWORD32 toRead, DWORD32* bytesRead) {
    unsigned got = 0;
    const usb::Status status = bus().read(fromNative(handle), buffer, toRead, got);
    if (bytesRead) *bytesRead = got;
    return static_cast<FT_STATUS>(status);
}

STANDIN_EXPORT FT_STATUS D2XX_API FT_Write(FT_HANDLE handle, void* buffer, DWORD32 toWrite, DWORD32* bytesWritten) {
    unsigned done = 0;
    const usb::Status status = bus().write(fromNative(handle), buffer, toWrite, done);
    if (bytesWritten) *bytesWritten = done;
    return static_cast<FT_STATUS>(status);
}
