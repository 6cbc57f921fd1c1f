// DACs of a DeviceRecord: the settings of all chips with their measured levels, the DACV_ and DACA_ variables,
// loading and saving them, and the loads and saves deferred while the device is busy.
#include <cfloat>

#include "plugins/telectl/devices/DeviceRecord.h"
#include "plugins/telectl/net/CommandServer.h"
#include "plugins/telectl/protocol/ErrorCode.h"
#include "plugins/telectl/protocol/NumberText.h"

namespace telectl {

// When both a save and a load are pending, only the save runs at this event; the load flag stays
// set and the load waits for a later call.
void DeviceRecord::onAcqCompleted() {
    bool savePending;
    {
        std::lock_guard lock(mutex_);
        // The flag is only copied under the lock, which is let go again because the deferred runs
        // take it themselves after a wait of up to 2 s.
        savePending = dacSavePending_;
    }
    if (savePending)
        runDeferredSave();
    else
        runDeferredLoad();
}

void DeviceRecord::onDacsSet() {
    runDeferredLoad();
}

// Any host failure, or a chip or DAC count outside 1 to 4096, leaves the record with no DACs, and
// every later DAC call then returns early. Values lie chip by chip: with 10 DACs per chip, DAC 3
// of chip 2 is at index 23.
void DeviceRecord::setUpDacs() {
    int32_t chips = 0, second = 0;
    if (host_.getDeviceChipCount(deviceId_, &chips, &second) != 0) return;
    chipCount_ = chips;
    const char* const* names = nullptr;
    const int32_t* bits = nullptr;
    int32_t perChip = 0;
    if (host_.getDacInfo(deviceId_, &names, &bits, &perChip) != 0) return;
    if (names == nullptr || bits == nullptr || perChip <= 0 || chips <= 0 || perChip > 4096 || chips > 4096) return;
    dacsPerChip_ = perChip;
    dacValueCount_ = chips * perChip;
    for (int32_t d = 0; d < perChip; ++d) {
        dacNames_.emplace_back(names[d] ? names[d] : "");
        // The maximum is 2 to the power of the bit width, minus 1; a 12-bit DAC gives 4095.
        dacMax_.push_back(static_cast<uint16_t>((uint64_t{1} << (static_cast<uint32_t>(bits[d]) % 32)) - 1));
    }
    dacValues_.assign(static_cast<size_t>(dacValueCount_), 0);
    // -1.0 marks a level as not measured, and dacLines shows it as NA.
    dacAnalog_.assign(static_cast<size_t>(dacValueCount_), -1.0);
    // The values are read before any variable is made, so the first DACV_ reads show the device's
    // settings.
    loadDacs();
    for (int32_t c = 0; c < chips; ++c) {
        for (int32_t d = 0; d < perChip; ++d) {
            const size_t i = static_cast<size_t>(c * perChip + d);
            const std::string suffix = dacNames_[static_cast<size_t>(d)] + "[" + std::to_string(c) + "]";
            DeviceVariable value;
            value.type = kTypeU16;
            // The variables keep pointers into dacValues_ and dacAnalog_, so those vectors must
            // keep their size from here on.
            value.location = &dacValues_[i];
            value.maximum = dacMax_[static_cast<size_t>(d)];
            value.description = "U16";
            // Changing a DACV_ value starts a save of all DACs, while the DACA_ levels below can
            // only be read.
            value.change = {ChangeAction::SaveDacs};
            variables_.add("DACV_" + suffix, std::move(value));
            DeviceVariable analog;
            analog.type = kTypeDouble;
            analog.location = &dacAnalog_[i];
            analog.minimum = DBL_MIN;
            analog.maximum = DBL_MAX;
            analog.editable = false;
            analog.description = "DOUBLE";
            variables_.add("DACA_" + suffix, std::move(analog));
        }
    }
}

int32_t DeviceRecord::readDacsFromDevice() {
    // Settings are read first, then the levels measured for them.
    if (host_.getDacs(deviceId_, dacValues_.data(), dacValueCount_, -1) != 0) return kError;
    readDacLevels();
    return 0;
}

void DeviceRecord::readDacLevels() {
    // If the levels cannot be read, every level becomes not measured instead of keeping stale
    // numbers.
    if (host_.getDacsAnalog(deviceId_, dacAnalog_.data(), dacValueCount_, -1) != 0)
        dacAnalog_.assign(dacAnalog_.size(), -1.0);
}

int32_t DeviceRecord::writeDacsToDevice() {
    if (host_.setDacs(deviceId_, dacValues_.data(), dacValueCount_, -1) != 0) return kError;
    // Levels measured for the settings before would be shown as the new ones': not measured instead.
    readDacLevels();
    return 0;
}

int32_t DeviceRecord::loadDacs() {
    std::lock_guard lock(mutex_);
    if (dacValueCount_ == 0) return 0;
    int32_t ready = 0;
    // A wait time of 0 only polls the device. A busy device sets the pending flag, and the load
    // then runs from onAcqCompleted or onDacsSet.
    host_.waitDeviceReady(deviceId_, &ready, 0);
    if (!ready) {
        dacLoadPending_ = true;
        return kDacsLoadDeferred;
    }
    if (readDacsFromDevice() != 0) return kError;
    host_.refreshDacs(deviceId_);
    return 0;
}

int32_t DeviceRecord::saveDacs() {
    std::lock_guard lock(mutex_);
    if (dacValueCount_ == 0) return 0;
    int32_t ready = 0;
    host_.waitDeviceReady(deviceId_, &ready, 0);
    if (!ready) {
        dacSavePending_ = true;
        return kDacsSaveDeferred;
    }
    if (writeDacsToDevice() != 0) {
        // Show what the device holds, not what it refused.
        readDacsFromDevice();
        return kError;
    }
    host_.refreshDacs(deviceId_);
    return 0;
}

int32_t DeviceRecord::setDefaultDacs() {
    std::lock_guard lock(mutex_);
    const int32_t result = host_.setDefaultDacs(deviceId_);
    // A busy device loads them later (-22); that is no failure of the command.
    if (loadDacs() == kError || result != 0) return kError;
    return 0;
}

int32_t DeviceRecord::dacLines(int32_t chip, std::vector<std::string>& lines) const {
    std::lock_guard lock(mutex_);
    // Chips are counted from 0, so the valid range is 0 to chipCount_ minus 1.
    if (dacsPerChip_ == 0 || chip < 0 || chip >= chipCount_) return kParameterOutOfRange;
    for (int32_t d = 0; d < dacsPerChip_; ++d) {
        const size_t i = static_cast<size_t>(chip * dacsPerChip_ + d);
        const std::string& dacName = dacNames_[static_cast<size_t>(d)];
        lines.push_back(dacName + "=" + writeInt(dacValues_[i]));
        lines.push_back("A_" + dacName + "=" +
                        (dacAnalog_[i] == -1.0 ? std::string("NA") : writeFixed(dacAnalog_[i], 4)));
        lines.push_back("M_" + dacName + "=" + writeInt(dacMax_[static_cast<size_t>(d)]));
    }
    return 0;
}

// The deferred operations run on a host event thread and may wait up to 2 s for the device; the record stays
// usable by commands meanwhile, so the lock is not held during that wait.
void DeviceRecord::runDeferredLoad() {
    {
        std::lock_guard lock(mutex_);
        // Returning here spares events with nothing pending the 2 s wait.
        if (!dacLoadPending_) return;
    }
    int32_t ready = 0;
    host_.waitDeviceReady(deviceId_, &ready, 2000);
    std::lock_guard lock(mutex_);
    if (!ready) {
        // The pending flag stays set, so the next event tries again.
        commandServer_.sendLine("@DACS_LOADING_FAILED");
        return;
    }
    // A failed read keeps the load pending and sends no message.
    if (readDacsFromDevice() != 0) return;
    dacLoadPending_ = false;
    host_.refreshDacs(deviceId_);
    commandServer_.sendLine("@DACS_LOADED");
}

// There is no check of dacSavePending_ here; this relies on onAcqCompleted calling it only while a
// save is pending.
void DeviceRecord::runDeferredSave() {
    int32_t ready = 0;
    host_.waitDeviceReady(deviceId_, &ready, 2000);
    std::lock_guard lock(mutex_);
    if (!ready) {
        commandServer_.sendLine("@DACS_SAVING_FAILED");
        return;
    }
    if (writeDacsToDevice() != 0) {
        commandServer_.sendLine("@DACS_SAVING_FAILED");
        return;
    }
    // The flag is cleared only after a successful write, so a failure is retried at the next
    // completed acquisition.
    dacSavePending_ = false;
    host_.refreshDacs(deviceId_);
    commandServer_.sendLine("@DACS_SAVED");
}

}  // namespace telectl
