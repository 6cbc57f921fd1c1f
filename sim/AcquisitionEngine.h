// Runs the device module's acquisitions in real time, one thread per running device: frames of AcqTime,
// AcqCount per repetition, repetitions with their delay, frame files and pictures, progress, and the
// "AcqStarted" / "AcqCompleted" events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/HostApi.h"

namespace sim {

/// The longest exposure in seconds: a client may ask for any AcqTime; a year is "for ever" here and keeps the
/// conversions in range.
inline constexpr double kLongestExposure = 365.0 * 24 * 3600;

/// The settings an acquisition runs with, taken when it starts.
struct AcquisitionPlan {
    std::int32_t device = 0;
    host::AcqPars acq{0, 1, 0.1};
    host::AcqRepeat repeat{0, 1, 0.0};
    host::RepOutputPars output{0, 0, 0};
    bool rawEnabled = false;
    std::int32_t rawMode = 0;
    std::string rawFileName;
};

class AcquisitionEngine {
public:
    struct Hooks {
        std::function<void(const char* event, std::int32_t device)> fireEvent;  // module "dtxctrl"
        std::function<void(std::int32_t device, bool acquiring)> setAcquiring;  // the device's busy state
        std::function<void(std::string kind, std::string text)> journal;
        /// Counts one frame of seconds on the device as the acquisition type asks (empty: no frame, e.g. the
        /// device is gone).
        std::function<std::vector<std::uint32_t>(std::int32_t device, std::int32_t acqType, double seconds)> countFrame;
        /// Whether an injected failure of that name ("WriteFrame", "WritePicture") hits this write.
        std::function<bool(const char* name)> failing;
        /// A message for the host's log (a frame file that could not be written).
        std::function<void(const std::string& text)> log;
        /// Reports to the plug-ins a frame whose files could not be written (its name as the host names it);
        /// returns once they have been told, so the report comes before the progress that shows the frame.
        std::function<void(std::int32_t device, const std::string& name)> frameNotWritten;
    };

    explicit AcquisitionEngine(Hooks hooks) : hooks_(std::move(hooks)) {}
    ~AcquisitionEngine() { stopAll(); }

    AcquisitionEngine(const AcquisitionEngine&) = delete;
    AcquisitionEngine& operator=(const AcquisitionEngine&) = delete;

    /// -1 when the device is already acquiring.
    std::int32_t start(const AcquisitionPlan& plan);
    /// Stops a running acquisition (0 also when none runs); returns once its thread has ended.
    std::int32_t abort(std::int32_t device);
    /// The device's progress; all zero before its first acquisition.
    host::AcqProgress progress(std::int32_t device) const;
    bool running(std::int32_t device) const;
    /// Waits until the device's acquisition has ended and its "AcqCompleted" is queued; true when it has.
    bool waitFinished(std::int32_t device, std::chrono::milliseconds timeout);
    /// Aborts every acquisition and waits for them.
    void stopAll();

private:
    struct Run {
        AcquisitionPlan plan;
        std::thread thread;
        bool stop = false;      // guarded by the engine's mutex
        bool finished = false;  // the end has been announced
        host::AcqProgress progress{};
    };

    void execute(Run& run, std::uint32_t firstRepetition);
    /// Counts a frame of the run and writes its files (under name) when the raw output is on.
    void takeFrame(const AcquisitionPlan& plan, const std::string& name, double exposure);
    /// Sleeps until the time point or a stop request; false when stopped.
    bool sleepUntil(Run& run, std::chrono::steady_clock::time_point until);
    void joinFinished(std::int32_t device, std::unique_lock<std::mutex>& lock);

    Hooks hooks_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::int32_t, std::unique_ptr<Run>> runs_;
    std::map<std::int32_t, std::uint32_t> nextRepetition_;  // for RepOutputPars.start 1 ("Continue")
};

}  // namespace sim
