// The "d2xx" backend: FTDI's own driver library, loaded at run time. Each call goes straight to the library;
// its status codes are ours already (the driver interface follows FTDI's numbering).
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SharedLibrary.h"
#include "usb/D2xxApi.h"
#include "usb/UsbDriver.h"

namespace usb {

namespace {

using namespace d2xx;

// Wraps the D2XX library, loaded at run time, behind the UsbDriver interface. makeD2xxDriver loads
// the library and looks up each entry point the driver calls. It fails with a message naming the
// load error or every missing symbol, and builds a driver only when all of them are found. The
// driver owns the library, so the function pointers stay valid while it exists. It hands out its
// own integer handles and maps each one to the library's native handle under a mutex, so a call
// with an unknown handle returns invalidHandle without reaching the library.
struct Functions {
    FT_CreateDeviceInfoList_t createDeviceInfoList = nullptr;
    FT_GetDeviceInfoDetail_t getDeviceInfoDetail = nullptr;
    FT_ListDevices_t listDevices = nullptr;
    FT_OpenEx_t openEx = nullptr;
    FT_Close_t close = nullptr;
    FT_Purge_t purge = nullptr;
    FT_SetTimeouts_t setTimeouts = nullptr;
    FT_GetStatus_t getStatus = nullptr;
    FT_Read_t read = nullptr;
    FT_Write_t write = nullptr;
};

// Casts the looked-up symbol to the exact pointer type and collects the names it cannot find into
// one comma-separated list. For example, two misses give "FT_Purge, FT_Read", so the error reports
// everything absent at once.
template <class Fn>
void resolve(const platform::SharedLibrary& library, const char* name, Fn& fn, std::string& missing) {
    fn = reinterpret_cast<Fn>(library.symbol(name));
    if (!fn) missing += std::string(missing.empty() ? "" : ", ") + name;
}

class D2xxDriver final : public UsbDriver {
public:
    D2xxDriver(std::unique_ptr<platform::SharedLibrary> library, const Functions& fn)
        : library_(std::move(library)), fn_(fn) {}
    ~D2xxDriver() override {
        // library_ is a member and is destroyed only after this body runs, so the close pointer is
        // still callable for every handle left open.
        for (auto& [handle, native] : open_) fn_.close(native);
    }

    Status createDeviceInfoList(unsigned& count) override {
        DWORD32 n = 0;
        const Status status = static_cast<Status>(fn_.createDeviceInfoList(&n));
        // On failure the count is forced to 0 rather than left as whatever the library wrote.
        count = status == ok ? n : 0;
        return status;
    }

    Status getDeviceDescription(unsigned index, std::string& description) override {
        // Every out-parameter gets room: the library is not documented to accept null pointers for them.
        char text[kDescriptionCapacity] = {};
        char serial[kSerialNumberCapacity] = {};
        DWORD32 flags = 0, type = 0, id = 0, location = 0;
        FT_HANDLE native = nullptr;
        const Status status =
            static_cast<Status>(fn_.getDeviceInfoDetail(index, &flags, &type, &id, &location, serial, text, &native));
        // strnlen stops one byte short of the buffer, so the length stays inside the array even if
        // the library fills it without a terminator.
        if (status == ok) description.assign(text, strnlen(text, sizeof text - 1));
        return status;
    }

    Status listDeviceCount(unsigned& count) override {
        DWORD32 n = 0;
        const Status status = static_cast<Status>(fn_.listDevices(&n, nullptr, FT_LIST_NUMBER_ONLY));
        count = status == ok ? n : 0;
        return status;
    }

    Status listDescriptions(unsigned maxCount, std::vector<std::string>& descriptions) override {
        descriptions.clear();
        // With FT_LIST_ALL and FT_OPEN_BY_DESCRIPTION, the library takes an array of buffer
        // pointers ending in null. It fills one buffer per device and writes the device count into
        // n.
        std::vector<std::array<char, kDescriptionCapacity>> buffers(maxCount);
        std::vector<char*> pointers;
        for (auto& b : buffers) pointers.push_back(b.data());
        pointers.push_back(nullptr);
        DWORD32 n = 0;
        const Status status =
            static_cast<Status>(fn_.listDevices(pointers.data(), &n, FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION));
        if (status != ok) return status;
        // The device count may exceed the buffers supplied: with n = 5 and maxCount = 3, only 3
        // descriptions are returned. A maxCount of 0 passes just the null terminator and returns
        // an empty list.
        for (unsigned i = 0; i < n && i < maxCount; ++i)
            descriptions.emplace_back(buffers[i].data(), strnlen(buffers[i].data(), kDescriptionCapacity - 1));
        return ok;
    }

    Status openByDescription(std::string_view description, Handle& handle) override {
        handle = kNoHandle;
        // The copy gives the library a null-terminated, non-const buffer, which a string_view
        // cannot promise.
        std::string text(description);
        FT_HANDLE native = nullptr;
        const Status status = static_cast<Status>(fn_.openEx(text.data(), FT_OPEN_BY_DESCRIPTION, &native));
        if (status != ok) return status;
        // The lock covers only the map update, so opening devices does not hold other callers out
        // during the library call.
        std::lock_guard lock(mutex_);
        // next_ starts at 1 and only grows, so a handle number is not handed out again after it is
        // closed.
        handle = next_++;
        open_[handle] = native;
        return ok;
    }

    Status close(Handle handle) override {
        FT_HANDLE native = nullptr;
        {
            std::lock_guard lock(mutex_);
            auto it = open_.find(handle);
            if (it == open_.end()) return invalidHandle;
            native = it->second;
            open_.erase(it);
        }
        return static_cast<Status>(fn_.close(native));
    }

    Status purge(Handle handle, unsigned mask) override {
        FT_HANDLE native = find(handle);
        if (!native) return invalidHandle;
        // Only the RX and TX bits reach the library: a mask of 7 is passed as 3.
        return static_cast<Status>(fn_.purge(native, mask & (FT_PURGE_RX | FT_PURGE_TX)));
    }

    Status setTimeouts(Handle handle, unsigned readMs, unsigned writeMs) override {
        FT_HANDLE native = find(handle);
        if (!native) return invalidHandle;
        return static_cast<Status>(fn_.setTimeouts(native, readMs, writeMs));
    }

    Status getStatus(Handle handle, unsigned& rxQueue, unsigned& txQueue, unsigned& events) override {
        rxQueue = txQueue = events = 0;
        FT_HANDLE native = find(handle);
        if (!native) return invalidHandle;
        DWORD32 rx = 0, tx = 0, ev = 0;
        const Status status = static_cast<Status>(fn_.getStatus(native, &rx, &tx, &ev));
        // The outputs were zeroed first, so they are 0 for an unknown handle or a failed call.
        if (status == ok) rxQueue = rx, txQueue = tx, events = ev;
        return status;
    }

    Status read(Handle handle, void* buffer, unsigned size, unsigned& bytesRead) override {
        bytesRead = 0;
        FT_HANDLE native = find(handle);
        if (!native) return invalidHandle;
        DWORD32 got = 0;
        const Status status = static_cast<Status>(fn_.read(native, buffer, size, &got));
        // Whatever count the library reports is passed back even when the status is an error.
        bytesRead = got;
        return status;
    }

    Status write(Handle handle, const void* data, unsigned size, unsigned& bytesWritten) override {
        bytesWritten = 0;
        FT_HANDLE native = find(handle);
        if (!native) return invalidHandle;
        DWORD32 done = 0;
        // FT_Write is declared with a non-const buffer, so the caller's const pointer is cast to
        // match.
        const Status status = static_cast<Status>(fn_.write(native, const_cast<void*>(data), size, &done));
        bytesWritten = done;
        return status;
    }

private:
    // Returns null for a handle not in the map; callers treat that as invalidHandle.
    FT_HANDLE find(Handle handle) {
        std::lock_guard lock(mutex_);
        auto it = open_.find(handle);
        return it == open_.end() ? nullptr : it->second;
    }

    std::unique_ptr<platform::SharedLibrary> library_;
    Functions fn_;
    std::mutex mutex_;
    std::map<Handle, FT_HANDLE> open_;
    Handle next_ = 1;
};

}  // namespace

// Returns null and sets *error when error is non-null, in two cases: the library cannot be loaded,
// or any symbol is missing. The loaded library moves into the driver only on success.
std::unique_ptr<UsbDriver> makeD2xxDriver(const std::string& library, std::string* error) {
    std::string why;
    auto loaded = platform::SharedLibrary::open(library, &why);
    if (!loaded) {
        if (error) *error = "cannot load the FTDI driver library " + library + " (" + why + ")";
        return nullptr;
    }
    Functions fn;
    std::string missing;
    resolve(*loaded, "FT_CreateDeviceInfoList", fn.createDeviceInfoList, missing);
    resolve(*loaded, "FT_GetDeviceInfoDetail", fn.getDeviceInfoDetail, missing);
    resolve(*loaded, "FT_ListDevices", fn.listDevices, missing);
    resolve(*loaded, "FT_OpenEx", fn.openEx, missing);
    resolve(*loaded, "FT_Close", fn.close, missing);
    resolve(*loaded, "FT_Purge", fn.purge, missing);
    resolve(*loaded, "FT_SetTimeouts", fn.setTimeouts, missing);
    resolve(*loaded, "FT_GetStatus", fn.getStatus, missing);
    resolve(*loaded, "FT_Read", fn.read, missing);
    resolve(*loaded, "FT_Write", fn.write, missing);
    if (!missing.empty()) {
        if (error) *error = "the FTDI driver library " + library + " lacks " + missing;
        return nullptr;
    }
    return std::make_unique<D2xxDriver>(std::move(loaded), fn);
}

}  // namespace usb
