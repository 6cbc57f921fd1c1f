/*
 * Runs timed acquisitions, one thread per device id in runs_. start creates a Run and its thread,
 * execute paces frames and repetitions against the steady clock, and takeFrame counts each frame
 * through the hooks and writes its data file and picture. All Run state, progress and
 * nextRepetition_ are read and written under mutex_. wake_ both interrupts a run's sleeps on a
 * stop request and wakes waitFinished once a run has announced its end. A device's Run stays in
 * runs_ after it ends, so its last progress stays readable until the next start replaces it; its
 * thread must be joined first, which joinFinished does with the mutex released.
 */
#include "sim/AcquisitionEngine.h"

#include <algorithm>
#include <sstream>
#include <system_error>

#include "sim/FrameNaming.h"
#include "sim/FrameWriter.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// Turns a clock duration into fractional seconds for the progress fields, e.g. 1500 ms gives 1.5.
double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// While a frame is being exposed, progress is refreshed at most this often, so a 10 s frame gives
// about 200 updates rather than one.
constexpr auto kProgressStep = std::chrono::milliseconds(50);

// Seconds to a clock duration: zero, negative and NaN give zero, and anything above
// kLongestExposure is cut to it so duration_cast stays in range, e.g. 0.25 gives 250 ms.
Clock::duration duration(double s) {
    if (!(s > 0.0)) return Clock::duration::zero();  // also NaN
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(s, kLongestExposure)));
}

}  // namespace

// Returns -1 while the device's run is active. Otherwise it starts a new run, returns 0 and leaves
// the rest to the run's own thread.
std::int32_t AcquisitionEngine::start(const AcquisitionPlan& plan) {
    std::unique_lock lock(mutex_);
    // A run that has reported its end may still be announcing it; joining it is quick.
    if (auto it = runs_.find(plan.device); it != runs_.end() && it->second->progress.active) return -1;
    // The old Run is about to be replaced, and destroying a std::thread that is still joinable
    // would terminate the program, so its thread is joined first.
    joinFinished(plan.device, lock);

    // With output start 1 the numbering continues where the device's last repeated run stopped;
    // operator[] yields 0 for a device that has none. Any other start value numbers from 0.
    const std::uint32_t first = plan.output.start == 1 ? nextRepetition_[plan.device] : 0;
    auto run = std::make_unique<Run>();
    run->plan = plan;
    run->progress.active = 1;
    run->progress.repetition = static_cast<std::int32_t>(first);
    // The Run lives on the heap behind the unique_ptr, so this reference, and the one the thread
    // captures, stays valid when the map rearranges its nodes.
    Run& r = *run;
    runs_[plan.device] = std::move(run);
    // The device is marked busy before AcqStarted is fired, so a handler of the event sees it
    // acquiring.
    hooks_.setAcquiring(plan.device, true);

    std::ostringstream text;
    text << "start " << plan.device << " type=" << plan.acq.acqType << " count=" << plan.acq.acqCount
         << " time=" << plan.acq.acqTime << " repeat=" << plan.repeat.repeatEnabled << "/" << plan.repeat.repeatCount
         << " delay=" << plan.repeat.repeatDelay << " raw=" << (plan.rawEnabled ? plan.rawFileName : "off");
    hooks_.journal("acq", text.str());
    hooks_.fireEvent("AcqStarted", plan.device);
    // The thread is stored while mutex_ is still held, and execute's first update must take that
    // mutex, so no progress is written before start has finished setting up.
    r.thread = std::thread([this, &r, first] { execute(r, first); });
    return 0;
}

// Always returns 0, also for a device that never ran; the Run stays in runs_ so its final progress
// can still be read.
std::int32_t AcquisitionEngine::abort(std::int32_t device) {
    std::unique_lock lock(mutex_);
    auto it = runs_.find(device);
    if (it == runs_.end()) return 0;
    // Only a run still in progress is journalled as aborted; aborting an ended run only joins its
    // thread.
    if (!it->second->finished) hooks_.journal("acq", "abort " + std::to_string(device));
    // sleepUntil checks stop in its wait predicate, so the run leaves its current sleep at once
    // and ends without counting the frame it was exposing.
    it->second->stop = true;
    wake_.notify_all();
    joinFinished(device, lock);
    return 0;
}

// The caller must hold lock on mutex_; it is held again on return.
void AcquisitionEngine::joinFinished(std::int32_t device, std::unique_lock<std::mutex>& lock) {
    auto it = runs_.find(device);
    if (it == runs_.end() || !it->second->thread.joinable()) return;
    // The thread is moved out first, so a second caller finds it not joinable and does not try to
    // join it as well.
    std::thread thread = std::move(it->second->thread);
    // execute locks mutex_ for progress and for its end, so joining with the lock held would
    // deadlock.
    lock.unlock();
    thread.join();
    lock.lock();
}

// Returns a copy taken under the mutex, so the fields are consistent with each other.
host::AcqProgress AcquisitionEngine::progress(std::int32_t device) const {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(device);
    return it == runs_.end() ? host::AcqProgress{} : it->second->progress;
}

bool AcquisitionEngine::running(std::int32_t device) const {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(device);
    return it != runs_.end() && it->second->progress.active;
}

// Returns true at once for a device with no Run, and false when the timeout passes first.
bool AcquisitionEngine::waitFinished(std::int32_t device, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, timeout, [&] {
        auto it = runs_.find(device);
        // finished is set only after AcqCompleted has been fired, so a true result means the event
        // has gone out.
        return it == runs_.end() || it->second->finished;
    });
}

// The ids are collected first because abort takes the mutex itself and releases it while joining.
void AcquisitionEngine::stopAll() {
    std::vector<std::int32_t> devices;
    {
        std::lock_guard lock(mutex_);
        for (auto& [device, run] : runs_) devices.push_back(device);
    }
    for (std::int32_t device : devices) abort(device);
}

// Returns false both when stop was already set on entry and when it is set during the wait.
bool AcquisitionEngine::sleepUntil(Run& run, Clock::time_point until) {
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, until, [&] { return run.stop; });
    return !run.stop;
}

// countFrame runs even with raw output off, so every frame is counted on the device; the files are
// written only when raw output is on.
void AcquisitionEngine::takeFrame(const AcquisitionPlan& plan, const std::string& name, double exposure) {
    const auto counts =
        hooks_.countFrame ? hooks_.countFrame(plan.device, plan.acq.acqType, exposure) : std::vector<std::uint32_t>();
    if (!plan.rawEnabled) return;
    const std::string device = std::to_string(plan.device);
    auto failed = [&](const std::string& why) {
        hooks_.journal("frame", device + " failed: " + why);
        if (hooks_.log) hooks_.log("device " + device + ": " + why);
    };
    // An empty count means no frame could be taken; it is reported like a failed write, and no
    // files are made.
    if (counts.empty()) {
        failed("no frame counted for " + name);
        if (hooks_.frameNotWritten) hooks_.frameNotWritten(plan.device, name);
        return;
    }
    // failing is consulted only when the hook is set, and WriteFrame only when the raw mode writes
    // data at all.
    auto injected = [&](const char* fault) { return hooks_.failing && hooks_.failing(fault); };
    const auto dataPath = localPath(name);
    std::error_code ec;
    // A directory that cannot be created is ignored here; the write that follows fails instead and
    // reports why.
    if (dataPath.has_parent_path()) std::filesystem::create_directories(dataPath.parent_path(), ec);
    // The picture follows a data file that was written: a frame the host could not store has none.
    std::string why;
    // The && means the picture is written only after the data file succeeded; why holds the first
    // failure.
    const bool written =
        writeFrameData(dataPath, counts, plan.rawMode, &why, writesFrameData(plan.rawMode) && injected("WriteFrame")) &&
        writeFramePicture(localPath(host::pictureName(name)), counts, &why, injected("WritePicture"));
    if (written) {
        hooks_.journal("frame", device + " " + name);
    } else {
        failed(why);
        // This runs before execute's next progress update, so plug-ins hear of the missing frame
        // before progress counts it.
        if (hooks_.frameNotWritten) hooks_.frameNotWritten(plan.device, name);
    }
}

// Runs on the run's own thread from start, and is its only writer apart from abort setting stop.
void AcquisitionEngine::execute(Run& run, std::uint32_t firstRepetition) {
    const AcquisitionPlan& plan = run.plan;
    const bool repeat = plan.repeat.repeatEnabled != 0;
    // A repeat count of zero or less with repeating on repeats until aborted; repeating off means
    // exactly one repetition with no delay.
    const bool endlessRepeats = repeat && plan.repeat.repeatCount <= 0;
    const std::uint32_t repetitions =
        repeat ? static_cast<std::uint32_t>(std::max(std::int32_t{plan.repeat.repeatCount}, 1)) : 1;
    const bool endlessFrames = plan.acq.acqCount <= 0;
    const std::uint32_t frames = endlessFrames ? 0 : static_cast<std::uint32_t>(plan.acq.acqCount);
    const double frameTime = std::max(double{plan.acq.acqTime}, 0.0);
    const double delay = repeat ? std::max(double{plan.repeat.repeatDelay}, 0.0) : 0.0;
    const bool endless = endlessRepeats || endlessFrames;
    // Example: 3 repetitions of 2 frames of 0.5 s with a 1 s delay plan 3*2*0.5 + 2*1 = 5 s. An
    // endless run has no planned total.
    const double plannedTotal = endless ? 0.0 : repetitions * frames * frameTime + (repetitions - 1) * delay;
    const host::FrameNaming naming(plan.rawFileName, plan.acq, plan.repeat, plan.output);

    const auto runStart = Clock::now();
    // Writes one consistent progress snapshot under the mutex. done counts the repetition's
    // completed frames, and partial is the fraction of the current frame already exposed.
    auto update = [&](Clock::time_point repStart, std::uint32_t done, double partial, std::uint32_t repetition) {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        run.progress.acqIndex = done;
        if (repeat) run.progress.repetition = static_cast<std::int32_t>(repetition);
        run.progress.runTime = seconds(now - repStart);
        run.progress.totalTime = seconds(now - runStart);
        // Example: 1 of 4 frames done and the second half exposed gives (1 + 0.5) / 4 = 0.375.
        run.progress.acqProgress = endlessFrames ? 0.0 : std::min(1.0, (done + partial) / frames);
        // A planned total of zero, e.g. with AcqTime 0, reports 0 rather than dividing by it.
        run.progress.totalProgress =
            endless || plannedTotal <= 0.0 ? 0.0 : std::min(1.0, run.progress.totalTime / plannedTotal);
    };

    bool stopped = false;
    std::uint32_t begun = 0;  // repetitions whose numbers are used up
    // An abort during the delay breaks out before begun grows, so that repetition's number stays
    // free for a later Continue.
    for (std::uint32_t rep = 0; !stopped && (endlessRepeats || rep < repetitions); ++rep) {
        const std::uint32_t repetitionNumber = firstRepetition + rep;
        if (rep > 0) {
            // The delay: the finished repetition's frame count stays visible until the next one begins.
            if (!sleepUntil(run, Clock::now() + duration(delay))) break;
        }
        const auto repStart = Clock::now();
        // Counted once the repetition really starts, even if it is then aborted mid-way, so its
        // number is not reused.
        ++begun;
        update(repStart, 0, 0.0, repetitionNumber);
        // With an AcqCount of zero or less, frames are taken until the run is stopped.
        for (std::uint32_t f = 0; endlessFrames || f < frames; ++f) {
            // Frame ends are scheduled from the repetition's start, so slow file writing does not add up.
            // Run time and progress move on while a long frame is exposed, as on a real detector.
            const auto frameStart = repStart + duration(frameTime * f);
            // Example: frames of 0.2 s make frame 3 run from 0.6 s to 0.8 s after the repetition's
            // start, however late frame 2's files were written.
            const auto frameEnd = repStart + duration(frameTime * (f + 1));
            for (;;) {
                // Sleeps to the frame's end or for one progress step, whichever comes first.
                const auto wakeAt = std::min(frameEnd, Clock::now() + kProgressStep);
                if (!sleepUntil(run, wakeAt)) {
                    stopped = true;
                    break;
                }
                // Reaching the end of the frame needs no partial update; the frame is taken and
                // reported as whole below.
                if (wakeAt >= frameEnd) break;
                // Example: 0.3 s into a 0.2 s frame that started at 0.2 s gives (0.3 - 0.2) / 0.2
                // = 0.5.
                update(repStart, f, std::clamp(seconds(Clock::now() - frameStart) / frameTime, 0.0, 1.0),
                       repetitionNumber);
            }
            // An aborted frame is neither counted nor written.
            if (stopped) break;
            // With raw output off the name is not built, since takeFrame returns before using it.
            takeFrame(plan, plan.rawEnabled ? naming.frameName(repetitionNumber, f) : std::string(), frameTime);
            // A repetition's last frame moves the repetition counter with it, so that every progress report
            // names its last completed frame exactly.
            update(repStart, f + 1, 0.0,
                   repeat && !endlessFrames && f + 1 == frames ? repetitionNumber + 1 : repetitionNumber);
        }
    }

    {
        // Example of the last frame's effect: repetition 4 of 2-frame repetitions reports acqIndex
        // 2 and repetition 5 once its second frame is taken.
        std::lock_guard lock(mutex_);
        run.progress.active = 0;
        run.progress.totalTime = seconds(Clock::now() - runStart);
        // Only a finite run that was not aborted is shown as complete; an aborted run keeps its
        // last fraction.
        if (!stopped && !endless) run.progress.totalProgress = 1.0;
        // A run without repeating leaves the stored numbering untouched.
        if (repeat) nextRepetition_[plan.device] = firstRepetition + begun;
    }
    // Free the device before announcing the end, so a handler of the event finds it ready.
    hooks_.setAcquiring(plan.device, false);
    hooks_.journal("acq", (stopped ? "aborted " : "completed ") + std::to_string(plan.device));
    // The end is fired after the device is freed, but before finished is set, so waitFinished
    // cannot return true before the event.
    hooks_.fireEvent("AcqCompleted", plan.device);
    {
        std::lock_guard lock(mutex_);
        // A run counts as finished only after its end has been announced, which is what
        // waitFinished waits for.
        run.finished = true;
    }
    // Wakes waitFinished callers, which check finished in their predicate.
    wake_.notify_all();
}

}  // namespace sim
