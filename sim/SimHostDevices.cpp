// The simulated host's devices: the registry and its test controls (plug, unplug, busy, label, info messages), the host
// operations that enumerate and describe devices, and the device module's acquisitions.
#include <algorithm>
#include <cstring>

#include "sim/SimHost.h"

namespace sim {

// ---- devices ----------------------------------------------------------------------------------------------

SimDevice* SimHost::findDevice(std::int32_t id) {
    // The caller must hold mutex_. Ids are indices into devices_: plugging only appends, and
    // unplugging only sets a flag. An out-of-range id, or a device whose present() is false,
    // yields null.
    if (id < 0 || static_cast<std::size_t>(id) >= devices_.size()) return nullptr;
    SimDevice* d = devices_[static_cast<std::size_t>(id)].get();
    return d->present() ? d : nullptr;
}

const SimDevice* SimHost::findDevice(std::int32_t id) const {
    // Casts away const only to share the lookup; the non-const version does not modify anything.
    return const_cast<SimHost*>(this)->findDevice(id);
}

int SimHost::deviceCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(devices_.begin(), devices_.end(), [](auto& d) { return d->present(); }));
}

// The abort runs between two separate locked sections rather than under the lock. The second
// section repeats the lookup, because the device may have been unplugged in between; in that case
// it returns -1.
int SimHost::unplugDevice(int device) {
    {
        std::lock_guard lock(mutex_);
        if (!findDevice(device)) return -1;
    }
    // A removed device's acquisition ends there; its "AcqCompleted" comes before the change.
    acquisitions_->abort(device);
    {
        std::lock_guard lock(mutex_);
        SimDevice* d = findDevice(device);
        if (!d) return -1;
        d->unplugged = true;
    }
    deviceChanged_.notify_all();  // a waitDeviceReady on it answers failure
    journal_.add("device", "unplug " + std::to_string(device));
    if (acceptingEvents_) events_->post({"dtxctrl", "DtxDevChanged", device});
    return 0;
}

// Uses a plain range check because findDevice hides unplugged devices. A device that is not
// unplugged returns -1. Nothing is aborted, and the same DtxDevChanged event as unplug is posted
// when events are accepted.
int SimHost::replugDevice(int device) {
    {
        std::lock_guard lock(mutex_);
        if (device < 0 || static_cast<std::size_t>(device) >= devices_.size()) return -1;
        SimDevice& d = *devices_[static_cast<std::size_t>(device)];
        if (!d.unplugged) return -1;
        d.unplugged = false;
    }
    deviceChanged_.notify_all();
    journal_.add("device", "replug " + std::to_string(device));
    if (acceptingEvents_) events_->post({"dtxctrl", "DtxDevChanged", device});
    return 0;
}

// The new id is the next index. announced is false, so no event is posted here; the next
// findNewDevices reports the device and posts DtxDevNew for it.
int SimHost::plugDevice() {
    std::lock_guard lock(mutex_);
    const int id = static_cast<int>(devices_.size());
    auto device = std::make_unique<SimDevice>(id, defaultDeviceSpec(id));
    device->announced = false;
    devices_.push_back(std::move(device));
    journal_.add("device", "plug " + std::to_string(id));
    return id;
}

int SimHost::plugDevice(DeviceSpec setup) {
    std::lock_guard lock(mutex_);
    const int id = static_cast<int>(devices_.size());
    auto device = std::make_unique<SimDevice>(id, std::move(setup));
    device->announced = false;
    devices_.push_back(std::move(device));
    journal_.add("device", "plug " + std::to_string(id));
    return id;
}

// Only a range check is made, so an unplugged device's label can be changed too.
int SimHost::setDeviceLabel(int device, const std::string& label) {
    std::lock_guard lock(mutex_);
    if (device < 0 || static_cast<std::size_t>(device) >= devices_.size()) return -1;
    devices_[static_cast<std::size_t>(device)]->setup.label = label;
    return 0;
}

// Device -1 is the host-wide slot. Texts accumulate while value is overwritten, and getInfoMessage
// returns only the last text with the latest value.
int SimHost::setInfoMessage(int device, const std::string& text, std::int32_t value) {
    std::lock_guard lock(mutex_);
    if (device != -1 && (device < 0 || static_cast<std::size_t>(device) >= devices_.size())) return -1;
    auto& message = infoMessages_[device];
    message.texts.push_back(text);
    message.value = value;
    return 0;
}

// busyUntil is cleared on every call and set again only when busy is on and releaseAfter is
// positive. The notify wakes any waitDeviceReady so it can re-check.
int SimHost::setBusy(int device, bool busy, std::chrono::milliseconds releaseAfter) {
    {
        std::lock_guard lock(mutex_);
        if (device < 0 || static_cast<std::size_t>(device) >= devices_.size()) return -1;
        SimDevice& d = *devices_[static_cast<std::size_t>(device)];
        d.busy = busy;
        d.busyUntil.reset();
        if (busy && releaseAfter.count() > 0) d.busyUntil = std::chrono::steady_clock::now() + releaseAfter;
    }
    journal_.add("device", "busy " + std::to_string(device) + (busy ? " on" : " off"));
    deviceChanged_.notify_all();
    return 0;
}

// Out-of-range ids read as not busy rather than as an error.
bool SimHost::isBusy(int device) const {
    std::lock_guard lock(mutex_);
    if (device < 0 || static_cast<std::size_t>(device) >= devices_.size()) return false;
    return devices_[static_cast<std::size_t>(device)]->isBusy(std::chrono::steady_clock::now());
}

std::int32_t SimHost::getFirstDevice(std::int32_t* device, std::int32_t) {
    if (failing(host::kGetFirstDevice)) return -1;
    if (!device) return -1;
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_)
        if (d->present()) {
            *device = d->id;
            return 0;
        }
    return -1;
}

// *device carries the previous id in and the next id out. Devices are scanned in index order, so
// the first present device with a larger id is the next one. For example, with 0 and 2 present and
// 1 unplugged, 0 gives 2, and 2 gives -1 with *device unchanged.
std::int32_t SimHost::getNextDevice(std::int32_t* device) {
    if (failing(host::kGetNextDevice)) return -1;
    if (!device) return -1;
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_)
        if (d->present() && d->id > *device) {
            *device = d->id;
            return 0;
        }
    return -1;
}

// Marks every unannounced device, present or not, and posts the events after the lock is released.
// Apart from an injected failure it returns 0, even when nothing is new.
std::int32_t SimHost::findNewDevices() {
    if (failing(host::kFindNewDevices)) return -1;
    std::vector<std::int32_t> fresh;
    {
        std::lock_guard lock(mutex_);
        for (auto& d : devices_)
            if (!d->announced) {
                d->announced = true;
                fresh.push_back(d->id);
            }
    }
    journalCall(host::kFindNewDevices, std::to_string(fresh.size()));
    for (std::int32_t id : fresh)
        if (acceptingEvents_) events_->post({"dtxctrl", "DtxDevNew", id});
    return 0;
}

// label must hold at least kDeviceLabelSize bytes. It is zero-filled first and receives at most
// kDeviceLabelSize - 1 bytes, so longer labels are cut and the result stays terminated.
std::int32_t SimHost::getDeviceLabel(std::int32_t device, char* label) {
    if (failing(host::kGetDeviceLabel)) return -1;
    if (!label) return -1;
    std::lock_guard lock(mutex_);
    const SimDevice* d = findDevice(device);
    if (!d) return -1;
    std::memset(label, 0, host::kDeviceLabelSize);
    std::memcpy(label, d->setup.label.data(), std::min<std::size_t>(d->setup.label.size(), host::kDeviceLabelSize - 1));
    return 0;
}

// A negative timeout counts as zero, which gives a single check. Returns 0 whether the device
// became ready or not; *ready tells which. Returns -1 when the device is absent or disappears
// during the wait, which the notify in unplugDevice brings about.
std::int32_t SimHost::waitDeviceReady(std::int32_t device, std::int32_t* ready, std::int32_t timeoutMs) {
    if (failing(host::kWaitDeviceReady)) return -1;
    if (!ready) return -1;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::unique_lock lock(mutex_);
    for (;;) {
        const SimDevice* d = findDevice(device);
        if (!d) return -1;
        const auto now = Clock::now();
        if (!d->isBusy(now)) {
            *ready = 1;
            break;
        }
        if (now >= deadline) {
            *ready = 0;
            break;
        }
        auto until = deadline;
        // Waking at the release time lets a timed busy end without a notify. For example, a 1000
        // ms timeout with release after 200 ms wakes at 200 ms and reports ready.
        if (d->busyUntil && *d->busyUntil < until) until = *d->busyUntil;
        deviceChanged_.wait_until(lock, until);
    }
    const std::int32_t result = *ready;
    lock.unlock();
    journalCall(host::kWaitDeviceReady,
                std::to_string(device) + " " + std::to_string(timeoutMs) + (result ? " ready" : " busy"));
    return 0;
}

std::int32_t SimHost::reconnectDevice(std::int32_t device) {
    // Journalled before the failure check, so injected failures of this call still appear. The
    // call changes no state.
    journalCall(host::kReconnectDevice, std::to_string(device));
    if (failing(host::kReconnectDevice)) return -1;
    std::lock_guard lock(mutex_);
    return findDevice(device) ? 0 : -1;
}

std::int32_t SimHost::getDeviceInfo(std::int32_t device, host::DeviceInfo* info) {
    if (failing(host::kGetDeviceInfo)) return -1;
    if (!info) return -1;
    std::lock_guard lock(mutex_);
    const SimDevice* d = findDevice(device);
    if (!d) return -1;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->chipId, d->setup.chipId.data(), std::min(d->setup.chipId.size(), sizeof info->chipId - 1));
    // Points at the device's stored interface-name string; it is not a copy.
    info->interfaceName = d->setup.interfaceName.c_str();
    return 0;
}

// The second count is always reported as 0 when asked for.
std::int32_t SimHost::getDeviceChipCount(std::int32_t device, std::int32_t* count, std::int32_t* second) {
    if (failing(host::kGetDeviceChipCount)) return -1;
    if (!count) return -1;
    std::lock_guard lock(mutex_);
    const SimDevice* d = findDevice(device);
    if (!d) return -1;
    *count = d->setup.chipCount;
    if (second) *second = 0;
    return 0;
}

// Device -1 reads the host-wide slot. With no message, the text is "" and the value is 0.
// Otherwise the text points into the host's stored string; it is not a copy.
std::int32_t SimHost::getInfoMessage(std::int32_t deviceNumber, std::int32_t* value, const char** text) {
    if (failing(host::kGetInfoMessage)) return -1;
    if (!value || !text) return -1;
    std::lock_guard lock(mutex_);
    if (deviceNumber != -1 && !findDevice(deviceNumber)) return -1;
    auto it = infoMessages_.find(deviceNumber);
    if (it == infoMessages_.end() || it->second.texts.empty()) {
        *text = "";
        *value = 0;
    } else {
        *text = it->second.texts.back().c_str();
        *value = it->second.value;
    }
    return 0;
}

// Runs body under mutex_ and returns its result, or -1 without calling body when no present device
// has that id.
std::int32_t SimHost::withDevice(std::int32_t device, const std::function<std::int32_t(SimDevice&)>& body) {
    std::lock_guard lock(mutex_);
    SimDevice* d = findDevice(device);
    return d ? body(*d) : -1;
}

// ---- acquisitions -----------------------------------------------------------------------------------------

std::int32_t SimHost::startAcquisition(std::int32_t device) {
    // Refused while events are not accepted. The plan is copied from the device settings under the
    // lock, and the engine is started after the lock is released.
    if (!acceptingEvents_) return -1;
    AcquisitionPlan plan;
    const std::int32_t found = withDevice(device, [&](SimDevice& d) {
        plan.device = device;
        plan.acq = d.settings.acqPars;
        plan.repeat = d.settings.acqRepeat;
        plan.output = d.settings.repOutput;
        plan.rawEnabled = d.settings.rawEnabled != 0;
        plan.rawMode = d.settings.rawMode;
        plan.rawFileName = d.settings.rawFileName.str();
        return 0;
    });
    if (found != 0) return -1;
    return acquisitions_->start(plan);
}

std::int32_t SimHost::abortAcquisition(std::int32_t device) {
    // The empty body only checks that a present device has that id.
    if (withDevice(device, [](SimDevice&) { return 0; }) != 0) return -1;
    return acquisitions_->abort(device);
}

std::int32_t SimHost::acquisitionProgress(std::int32_t device, host::AcqProgress& progress) {
    if (withDevice(device, [](SimDevice&) { return 0; }) != 0) return -1;
    progress = acquisitions_->progress(device);
    return 0;
}

}  // namespace sim
