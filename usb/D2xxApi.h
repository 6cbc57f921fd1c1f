// The few calls of FTDI's D2XX driver library (FTD2XX.DLL on Windows, libftd2xx.so elsewhere) that the "d2xx"
// backend makes, declared from their documented names, prototypes and constants. Shared by the backend, which
// loads the library at run time, and by our stand-in library, which implements them on the simulated bus.
#pragma once

#include <cstddef>
#include <cstdint>

#include "usb/UsbDriver.h"

#if defined(_WIN32)
#include <windows.h>
#define D2XX_API WINAPI  // __stdcall on 32-bit Windows, as the library is built
#else
#define D2XX_API
#endif

namespace usb::d2xx {

using FT_STATUS = std::uint32_t;  // ULONG
using FT_HANDLE = void*;
using DWORD32 = std::uint32_t;  // DWORD / ULONG: 32 bits on every platform the library exists for

inline constexpr FT_STATUS FT_OK = 0;
inline constexpr FT_STATUS FT_INVALID_HANDLE = 1;
inline constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
inline constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
inline constexpr FT_STATUS FT_IO_ERROR = 4;
inline constexpr FT_STATUS FT_INSUFFICIENT_RESOURCES = 5;
inline constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
inline constexpr FT_STATUS FT_OTHER_ERROR = 18;

// usb::Status is shaped after these codes, and the backend and the stand-in pass them across with a cast: the two
// sets must stay one.
static_assert(FT_OK == usb::ok && FT_INVALID_HANDLE == usb::invalidHandle &&
              FT_DEVICE_NOT_FOUND == usb::deviceNotFound && FT_DEVICE_NOT_OPENED == usb::deviceNotOpened &&
              FT_IO_ERROR == usb::ioError && FT_INSUFFICIENT_RESOURCES == usb::insufficientResources &&
              FT_INVALID_PARAMETER == usb::invalidParameter && FT_OTHER_ERROR == usb::otherError);

/// Room for a serial number in FT_GetDeviceInfoDetail (descriptions have 64 bytes).
inline constexpr std::size_t kSerialNumberCapacity = 16;

// FT_ListDevices flags.
inline constexpr DWORD32 FT_LIST_NUMBER_ONLY = 0x80000000u;
inline constexpr DWORD32 FT_LIST_BY_INDEX = 0x40000000u;
inline constexpr DWORD32 FT_LIST_ALL = 0x20000000u;
// FT_OpenEx / FT_ListDevices: what identifies a device.
inline constexpr DWORD32 FT_OPEN_BY_SERIAL_NUMBER = 1;
inline constexpr DWORD32 FT_OPEN_BY_DESCRIPTION = 2;
// FT_Purge masks.
inline constexpr DWORD32 FT_PURGE_RX = 1;
inline constexpr DWORD32 FT_PURGE_TX = 2;

extern "C" {
typedef FT_STATUS(D2XX_API* FT_CreateDeviceInfoList_t)(DWORD32* numDevices);
typedef FT_STATUS(D2XX_API* FT_GetDeviceInfoDetail_t)(DWORD32 index, DWORD32* flags, DWORD32* type, DWORD32* id,
                                                      DWORD32* locationId, void* serialNumber, void* description,
                                                      FT_HANDLE* handle);
typedef FT_STATUS(D2XX_API* FT_ListDevices_t)(void* arg1, void* arg2, DWORD32 flags);
typedef FT_STATUS(D2XX_API* FT_OpenEx_t)(void* arg, DWORD32 flags, FT_HANDLE* handle);
typedef FT_STATUS(D2XX_API* FT_Close_t)(FT_HANDLE handle);
typedef FT_STATUS(D2XX_API* FT_Purge_t)(FT_HANDLE handle, DWORD32 mask);
typedef FT_STATUS(D2XX_API* FT_SetTimeouts_t)(FT_HANDLE handle, DWORD32 readTimeout, DWORD32 writeTimeout);
typedef FT_STATUS(D2XX_API* FT_GetStatus_t)(FT_HANDLE handle, DWORD32* rxBytes, DWORD32* txBytes, DWORD32* events);
typedef FT_STATUS(D2XX_API* FT_Read_t)(FT_HANDLE handle, void* buffer, DWORD32 toRead, DWORD32* bytesRead);
typedef FT_STATUS(D2XX_API* FT_Write_t)(FT_HANDLE handle, void* buffer, DWORD32 toWrite, DWORD32* bytesWritten);
}

/// The library's file name as the system's loader looks for it.
#if defined(_WIN32)
inline constexpr const char* kLibraryName = "FTD2XX.DLL";
#else
inline constexpr const char* kLibraryName = "libftd2xx.so";
#endif

}  // namespace usb::d2xx
