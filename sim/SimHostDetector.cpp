// The simulated host's detector-side operations: pixel configuration, readout settings, acquisitions into the
// matrix model, the digital test and its result frames, and the ground truth tests read.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "sim/SimHost.h"
#include "sim/detector/ModelPresets.h"
#include "sim/detector/PixelConfigFile.h"

namespace sim {

namespace {

// Digital-test result frames are kept in resultFrames_ under their frame ids; after each new
// frame, entries are erased from begin() until no more than this many remain, and a readFrameData
// for an erased id fails.
constexpr std::size_t kKeptResultFrames = 16;
// Four bytes per pixel, so a frame copied out by readFrameData is kPixels 32-bit counts and needs
// a buffer of at least this many bytes.
constexpr std::int32_t kFrameBytes = detector::kPixels * 4;

// Chip 0 and "all chips" address the one matrix a device has.
bool matrixChip(std::int32_t chip) {
    // Any other chip number makes the pixel-configuration calls return -1 without looking up the
    // device.
    return chip == 0 || chip == -1;
}

// Reads the first byte of each two-byte pixel entry and builds the journal suffix: counting sums
// the kCountEnable bit of every pixel, and pulsed counts the pixels that are counting and still
// take test pulses.
std::string configSummary(const std::uint8_t* image) {
    int counting = 0, pulsed = 0;
    for (int p = 0; p < detector::kPixels; ++p) {
        counting += image[2 * p] & detector::kCountEnable;
        // Both bits are masked together, so only kCountEnable set with kTestPulseOff clear is
        // counted; a pixel with both bits set yields kCountEnable|kTestPulseOff, which does not
        // compare equal.
        pulsed += (image[2 * p] & (detector::kCountEnable | detector::kTestPulseOff)) == detector::kCountEnable;
    }
    return " counting=" + std::to_string(counting) + " pulsed=" + std::to_string(pulsed);
}

// The "%g" form keeps journal lines short: 0.5 prints as "0.5", 2.0 as "2" and 1e-5 as "1e-05".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// What an acquisition call did: its result, the thresholds its frames were taken at (for the journal) and
// whether the device keeps real time.
struct Acquired {
    // Stays -1 when the device is missing or busy; thresholds then stays empty and realTime false,
    // so the journal line carries no THL/THH and the caller skips its real-time sleep.
    std::int32_t result = -1;
    std::string thresholds;
    bool realTime = false;
};

// One model call per frame on an idle device, all at the DACs the device holds now.
Acquired acquireFrames(SimHost& host, std::int32_t device, std::int32_t frames,
                       const std::function<void(detector::DetectorModel&, const std::uint16_t* dacs)>& frame) {
    // Every frame runs inside one withDevice call, so the host mutex is held for the whole batch.
    // A busy device returns -1 before any frame is taken. The DACs are copied once before the
    // loop, so all frames of one call use the same values.
    Acquired a;
    a.result = host.withDevice(device, [&](SimDevice& d) {
        if (d.isBusy(std::chrono::steady_clock::now())) return -1;
        const auto dacs = d.modelDacs();
        for (std::int32_t f = 0; f < frames; ++f) frame(d.detector, dacs.data());
        a.thresholds =
            " THL=" + std::to_string(dacs[detector::kDacThl]) + " THH=" + std::to_string(dacs[detector::kDacThh]);
        // Only read here; the caller sleeps later, after withDevice has released the lock.
        a.realTime = d.detector.settings().realTime;
        return 0;
    });
    return a;
}

}  // namespace

// Returns nullopt for an out-of-range or unplugged device; otherwise the model's ground truth
// evaluated at the DACs the device holds now.
std::optional<detector::DetectorTruth> SimHost::truth(int device) const {
    std::lock_guard lock(mutex_);
    const SimDevice* d = findDevice(device);
    if (!d) return std::nullopt;
    return d->detector.truth(d->modelDacs().data());
}

// The callback edits a copy of the model settings and returns an empty string to accept it or a
// reason to reject it. Only an accepted copy is stored, so a rejected change leaves the device
// unchanged. The journal line is written after the lock is released, for successes and failures
// alike. The reason also goes to *error when that is given.
int SimHost::changeDetector(int device, const std::string& what, std::string* error,
                            const std::function<std::string(detector::ModelSettings&)>& change) {
    std::string why;
    {
        std::lock_guard lock(mutex_);
        SimDevice* d = findDevice(device);
        if (!d) {
            why = "no device " + std::to_string(device);
        } else {
            detector::ModelSettings settings = d->detector.settings();
            why = change(settings);
            if (why.empty()) {
                // Written to the device setup as well as to the live model, so both hold the same
                // settings.
                d->setup.model = settings;
                d->detector.setSettings(settings);
            }
        }
    }
    journal_.add("device", "detector " + std::to_string(device) + " " + what + (why.empty() ? "" : ": " + why));
    if (!why.empty() && error) *error = why;
    return why.empty() ? 0 : -1;
}

// presetSettings starts from the current settings. An unknown name is rejected with every known
// preset listed and joined by ", ".
int SimHost::setDetectorPreset(int device, const std::string& preset, std::string* error) {
    return changeDetector(device, "preset " + preset, error, [&](detector::ModelSettings& settings) {
        const auto chosen = detector::presetSettings(preset, settings);
        if (!chosen) {
            std::string names;
            for (const auto& n : detector::presetNames()) names += (names.empty() ? "" : ", ") + n;
            return "unknown preset " + preset + " (" + names + ")";
        }
        settings = *chosen;
        return std::string();
    });
}

// Whatever reason setKnob returns becomes the rejection reason; an empty string applies the
// change.
int SimHost::setDetectorKnob(int device, const std::string& knob, const std::string& value, std::string* error) {
    return changeDetector(device, "set " + knob + " " + value, error,
                          [&](detector::ModelSettings& settings) { return detector::setKnob(settings, knob, value); });
}

// Returns a copy of the settings. runEqualizeCommand also uses the nullopt case as its "no such
// device" check.
std::optional<detector::ModelSettings> SimHost::detectorSettings(int device) const {
    std::lock_guard lock(mutex_);
    const SimDevice* d = findDevice(device);
    if (!d) return std::nullopt;
    return d->detector.settings();
}

// An injected failure returns -1 before any journal line. The size must equal ReadoutSettings
// exactly. The record starts zeroed and is filled only when the input is valid, so an invalid call
// is journalled with mode=0 counter=0 threshold=0.
std::int32_t SimHost::setReadoutSettings(std::int32_t device, const void* settings, std::int32_t size) {
    if (failing(host::kSetReadoutSettings)) return -1;
    host::ReadoutSettings record{};
    const bool valid = settings && size == static_cast<std::int32_t>(sizeof record);
    if (valid) std::memcpy(&record, settings, sizeof record);
    const std::int32_t result = valid ? withDevice(device,
                                                   [&](SimDevice& d) {
                                                       d.detector.setReadoutSettings(record);
                                                       return 0;
                                                   })
                                      : -1;
    journalCall(host::kSetReadoutSettings, std::to_string(device) + " mode=" + std::to_string(record.operationMode) +
                                               " counter=" + std::to_string(record.counter) +
                                               " threshold=" + std::to_string(record.thresholdSelect) + " -> " +
                                               std::to_string(result));
    return result;
}

// Valid input needs a non-null image of exactly kConfigBytes and chip 0 or -1.
std::int32_t SimHost::setPixelConfig(std::int32_t device, const void* config, std::int32_t size, std::int32_t chip) {
    if (failing(host::kSetPixelConfig)) return -1;
    const bool valid = config && size == detector::kConfigBytes && matrixChip(chip);
    const std::int32_t result =
        valid ? withDevice(device,
                           [&](SimDevice& d) {
                               d.detector.setPixelConfig(static_cast<const std::uint8_t*>(config));
                               return 0;
                           })
              : -1;
    // configSummary reads the caller's buffer only when the call was valid, and it does so even if
    // the device lookup then failed.
    journalCall(host::kSetPixelConfig, std::to_string(device) + " " + std::to_string(size) + " " +
                                           std::to_string(chip) +
                                           (valid ? configSummary(static_cast<const std::uint8_t*>(config)) : "") +
                                           " -> " + std::to_string(result));
    return result;
}

// The copy length is the size of the model's stored image rather than the caller's size; the size
// check is the only guard on the output buffer.
std::int32_t SimHost::getPixelConfig(std::int32_t device, void* config, std::int32_t size, std::int32_t chip) {
    if (failing(host::kGetPixelConfig)) return -1;
    const bool valid = config && size == detector::kConfigBytes && matrixChip(chip);
    const std::int32_t result = valid ? withDevice(device,
                                                   [&](SimDevice& d) {
                                                       const auto& image = d.detector.pixelConfig();
                                                       std::memcpy(config, image.data(), image.size());
                                                       return 0;
                                                   })
                                      : -1;
    journalCall(host::kGetPixelConfig, std::to_string(device) + " " + std::to_string(size) + " " +
                                           std::to_string(chip) + " -> " + std::to_string(result));
    return result;
}

// Only the chip number is validated; an unknown or unplugged device gives -1 from withDevice.
std::int32_t SimHost::resetPixelConfig(std::int32_t device, std::int32_t chip) {
    if (failing(host::kResetPixelConfig)) return -1;
    const std::int32_t result = matrixChip(chip) ? withDevice(device,
                                                              [](SimDevice& d) {
                                                                  d.detector.resetPixelConfig();
                                                                  return 0;
                                                              })
                                                 : -1;
    journalCall(host::kResetPixelConfig,
                std::to_string(device) + " " + std::to_string(chip) + " -> " + std::to_string(result));
    return result;
}

// The image is copied under the lock and written afterwards. A missing device gives -1 without
// touching the file. A null or empty path gives -1 before writePixelConfigFile is called. The flag
// only appears in the journal.
std::int32_t SimHost::savePixelConfig(std::int32_t device, const char* path, std::int32_t flag) {
    if (failing(host::kSavePixelConfig)) return -1;
    std::vector<std::uint8_t> image;
    std::int32_t result = withDevice(device, [&](SimDevice& d) {
        image = d.detector.pixelConfig();
        return 0;
    });
    // Written outside the device lock; the directories on the way are the caller's to create.
    if (result == 0 && (!path || !*path || !detector::writePixelConfigFile(path, image))) result = -1;
    journalCall(host::kSavePixelConfig, std::to_string(device) + " " + (path ? path : "(null)") + " " +
                                            std::to_string(flag) + " -> " + std::to_string(result));
    return result;
}

// Valid input needs at least one frame and a finite, non-negative exposure. Invalid input is still
// journalled, with result -1.
std::int32_t SimHost::performAcquisition(std::int32_t device, std::int32_t frames, double seconds) {
    if (failing(host::kPerformAcquisition)) return -1;
    const bool valid = frames >= 1 && std::isfinite(seconds) && seconds >= 0;
    Acquired a;
    if (valid) {
        a = acquireFrames(*this, device, frames, [&](detector::DetectorModel& model, const std::uint16_t* dacs) {
            model.acquire(dacs, seconds);
        });
    }
    journalCall(host::kPerformAcquisition, std::to_string(device) + " " + std::to_string(frames) + " " +
                                               number(seconds) + a.thresholds + " -> " + std::to_string(a.result));
    // The sleep happens after the lock is released and the journal is written. For example, 10
    // frames of 0.5 s on a real-time device block for 5 s.
    if (a.result == 0 && a.realTime) std::this_thread::sleep_for(std::chrono::duration<double>(seconds * frames));
    return a.result;
}

// heights must point to two values, one per discriminator; both are read, and both must be finite.
std::int32_t SimHost::performTestPulseAcquisition(std::int32_t device, std::int32_t frames, const double* heights,
                                                  double period, std::int32_t pulses) {
    if (failing(host::kPerformTestPulseAcquisition)) return -1;
    const bool valid = frames >= 1 && heights && std::isfinite(heights[0]) && std::isfinite(heights[1]) &&
                       std::isfinite(period) && period >= 0 && pulses >= 0;
    Acquired a;
    if (valid) {
        a = acquireFrames(*this, device, frames, [&](detector::DetectorModel& model, const std::uint16_t* dacs) {
            model.acquireTestPulses(dacs, heights, period, pulses);
        });
    }
    journalCall(host::kPerformTestPulseAcquisition,
                std::to_string(device) + " " + std::to_string(frames) + " " +
                    (heights ? number(heights[0]) + " " + number(heights[1]) : std::string("(null)")) + " " +
                    number(period) + " " + std::to_string(pulses) + a.thresholds + " -> " + std::to_string(a.result));
    // The real-time wait is period × pulses × frames; for example, 1e-5 s × 1000 pulses × 4 frames
    // sleeps 0.04 s.
    if (a.result == 0 && a.realTime)
        std::this_thread::sleep_for(std::chrono::duration<double>(period * pulses * frames));
    return a.result;
}

// A frame id is required; ignored is optional and set to 0 only on success. nextFrameId_ is
// advanced under the host mutex, so each successful test gets a new id. A failed call journals
// frame=-1. This call has no real-time sleep.
std::int32_t SimHost::performDigitalTest(std::int32_t device, std::int32_t* ignored, std::int32_t* frameId) {
    if (failing(host::kPerformDigitalTest)) return -1;
    std::int32_t id = -1;
    const std::int32_t result = !frameId ? -1 : withDevice(device, [&](SimDevice& d) {
        if (d.isBusy(std::chrono::steady_clock::now())) return -1;
        id = nextFrameId_++;
        resultFrames_[id] = d.detector.digitalTest();
        while (resultFrames_.size() > kKeptResultFrames) resultFrames_.erase(resultFrames_.begin());
        return 0;
    });
    if (result == 0) {
        *frameId = id;
        if (ignored) *ignored = 0;
    }
    journalCall(host::kPerformDigitalTest,
                std::to_string(device) + " -> " + std::to_string(result) + " frame=" + std::to_string(id));
    return result;
}

// Only the digital-test data type is served. *byteSize is the buffer's capacity on entry and the
// frame's size on exit. An unknown id leaves *byteSize unchanged. A buffer that is too small
// returns -1 but still reports kFrameBytes, so the caller can retry. Reading does not remove the
// frame.
std::int32_t SimHost::readFrameData(std::int32_t frameId, void* buffer, std::int32_t* byteSize, std::int32_t dataType) {
    if (failing(host::kReadFrameData)) return -1;
    std::int32_t result = -1;
    // Captured before *byteSize is overwritten, so the journal shows what the caller offered.
    const std::int32_t offered = byteSize ? *byteSize : 0;
    if (buffer && byteSize && dataType == host::kDigitalTestDataType) {
        std::lock_guard lock(mutex_);
        if (auto it = resultFrames_.find(frameId); it != resultFrames_.end()) {
            if (*byteSize >= kFrameBytes) {
                std::memcpy(buffer, it->second.data(), kFrameBytes);
                result = 0;
            }
            *byteSize = kFrameBytes;  // what the frame needs, also when the buffer was too small
        }
    }
    journalCall(host::kReadFrameData, std::to_string(frameId) + " " + std::to_string(offered) + " " +
                                          std::to_string(dataType) + " -> " + std::to_string(result));
    return result;
}

std::int32_t SimHost::getFrame(std::int32_t device, std::uint32_t* counts, std::int32_t count) {
    if (failing(host::kGetFrame)) return -1;
    std::int32_t result = -1;
    // count must equal kPixels exactly; any other length returns -1 without copying.
    if (counts && count == detector::kPixels) {
        const auto frame = lastFrame(device);  // empty: nothing acquired yet, or no such device
        std::copy(frame.begin(), frame.end(), counts);
        if (!frame.empty()) result = 0;
    }
    journalCall(host::kGetFrame,
                std::to_string(device) + " " + std::to_string(count) + " -> " + std::to_string(result));
    return result;
}

}  // namespace sim
