// The frames of the device module's acquisitions: each is counted by the device's detector model (its DACs, pixel
// configuration and readout selection as they are when the frame ends) under the device's illumination; test-pulse
// acquisitions also pulse. Also the frame output's injected failures and log.

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/FrameFileName.h"
#include "sim/SimHost.h"

namespace sim {

namespace {

constexpr std::int32_t kTestPulseAcquisition = 3;  // AcqType "Test pulses"
// Test-pulse acquisitions pulse at 100 kHz, with pulses of the VTpRef DAC's level (both discriminators).
constexpr double kRunPulsePeriod = 1e-5;

}  // namespace

void SimHost::addFrameHooks(AcquisitionEngine::Hooks& hooks) {
    hooks.countFrame = [this](std::int32_t device, std::int32_t acqType, double seconds) {
        return countRunFrame(device, acqType, seconds);
    };
    hooks.failing = [this](const char* name) { return failing(name); };
    hooks.log = [this](const std::string& text) { writeLog("corvane-sim: " + text); };
    hooks.frameNotWritten = [this](std::int32_t device, const std::string& name) {
        if (setInfoMessage(device, name, host::kFrameNotWritten) != 0 || !acceptingEvents_) return;
        // Bounded: a handler running now may itself be waiting for this acquisition to end (an Exit that aborts it).
        if (events_->post({"dtxctrl", "InfoMsg", device})) events_->waitIdleFor(std::chrono::seconds(1));
    };
}

std::vector<std::uint32_t> SimHost::countRunFrame(std::int32_t device, std::int32_t acqType, double seconds) {
    const double exposure = std::isfinite(seconds) && seconds > 0.0 ? std::min(seconds, kLongestExposure) : 0.0;
    std::vector<std::uint32_t> counts;
    withDevice(device, [&](SimDevice& d) {
        const auto dacs = d.modelDacs();
        if (acqType == kTestPulseAcquisition) {
            const double level = d.dacValues.size() > static_cast<std::size_t>(detector::kDacTpRef)
                                     ? d.dacLevel(detector::kDacTpRef)
                                     : 0.0;
            const double heights[2] = {level, level};
            const double pulses =
                std::min(std::round(exposure / kRunPulsePeriod), double{std::numeric_limits<std::int32_t>::max()});
            d.detector.acquireTestPulses(dacs.data(), heights, kRunPulsePeriod, static_cast<std::int32_t>(pulses),
                                         true);
        } else {
            d.detector.acquire(dacs.data(), exposure, true);
        }
        counts = d.detector.frame();
        return 0;
    });
    return counts;
}

int SimHost::setIllumination(int device, const detector::Illumination& light) {
    const int result = withDevice(device, [&](SimDevice& d) {
        d.detector.setIllumination(light);
        return 0;
    });
    journal_.add("device", "beam " + std::to_string(device) + " " + detector::describeIllumination(light) +
                               (result == 0 ? "" : ": no device " + std::to_string(device)));
    return result;
}

int SimHost::setBeam(int device, const std::vector<std::string>& words, std::string* error) {
    auto light = illumination(device);
    std::string why = light ? detector::parseIllumination(words, *light) : "no device " + std::to_string(device);
    if (why.empty() && setIllumination(device, *light) != 0) why = "no device " + std::to_string(device);
    if (!why.empty() && error) *error = why;
    return why.empty() ? 0 : -1;
}

std::optional<detector::Illumination> SimHost::illumination(int device) const {
    std::lock_guard lock(mutex_);
    const SimDevice* d = findDevice(device);
    if (!d) return std::nullopt;
    return d->detector.illumination();
}

}  // namespace sim
