// The "sim" backend: the driver interface over the process-wide simulated bus (usb/SimBus.h).
#include <memory>

#include "usb/SimBus.h"
#include "usb/UsbDriver.h"

namespace usb::sim {

namespace {

// Forwards each driver call to the SimBus singleton and holds no state of its own, so every
// SimDriver, and any other user of SimBus::instance(), sees the same devices, handles and bus
// time.
class SimDriver final : public UsbDriver {
public:
    // Both this and listDeviceCount map to the bus count, so on this backend the cached list and a
    // fresh scan give the same number.
    Status createDeviceInfoList(unsigned& count) override { return bus().count(count); }
    Status getDeviceDescription(unsigned index, std::string& description) override {
        return bus().description(index, description);
    }
    Status listDeviceCount(unsigned& count) override { return bus().count(count); }
    Status listDescriptions(unsigned maxCount, std::vector<std::string>& descriptions) override {
        return bus().descriptions(maxCount, descriptions);
    }
    Status openByDescription(std::string_view description, Handle& handle) override {
        return bus().open(description, handle);
    }
    Status close(Handle handle) override { return bus().close(handle); }
    Status purge(Handle handle, unsigned mask) override { return bus().purge(handle, mask); }
    Status setTimeouts(Handle handle, unsigned readMs, unsigned writeMs) override {
        return bus().setTimeouts(handle, readMs, writeMs);
    }
    // The bus has no event word; events is set before the call so that it is 0 even when the
    // status fails.
    Status getStatus(Handle handle, unsigned& rxQueue, unsigned& txQueue, unsigned& events) override {
        events = 0;
        return bus().status(handle, rxQueue, txQueue);
    }
    Status read(Handle handle, void* buffer, unsigned size, unsigned& bytesRead) override {
        return bus().read(handle, buffer, size, bytesRead);
    }
    Status write(Handle handle, const void* data, unsigned size, unsigned& bytesWritten) override {
        return bus().write(handle, data, size, bytesWritten);
    }
    // Bus time, which under model time moves only through advance() and the time-outs that
    // blocking calls use up, so callers bounding their work see simulated waits.
    std::chrono::steady_clock::time_point now() const override { return bus().now(); }

private:
    // Looked up on each call rather than stored, so every call reaches the one process-wide bus.
    static SimBus& bus() { return SimBus::instance(); }
};

}  // namespace

}  // namespace usb::sim

namespace usb {
// Each call gives a fresh object, but all of them share the one bus.
std::unique_ptr<UsbDriver> makeSimDriver() {
    return std::make_unique<sim::SimDriver>();
}
}  // namespace usb
