// Acquisition following of a DeviceRecord: the start sequence (test frames, file names from constants, the
// pieces of later frame file names), abort, the 0.1 s progress reports on the status port, and the picture of
// the last completed frame.
#include <algorithm>
#include <filesystem>

#include "platform/Paths.h"
#include "plugins/telectl/config/PluginConfig.h"
#include "plugins/telectl/devices/DeviceRecord.h"
#include "plugins/telectl/net/LineServer.h"
#include "plugins/telectl/protocol/ErrorCode.h"
#include "plugins/telectl/protocol/NumberText.h"

namespace telectl {
namespace {

// Ticks the host gets after an abort before test settings are switched back.
constexpr int32_t kAbortCountdown = 15;
constexpr double kTicksPerSecond = 10.0;
constexpr int32_t kAcqTypeIntegralCounting = 2;
constexpr int32_t kAcqTypeTestPulses = 3;
// A host that cannot tell the progress this many ticks in a row (1 s) has lost the run: its following ends.
constexpr int32_t kProgressFailureLimit = 10;

// The host names files with backslashes as directory separators; here they become this system's separator.
std::string localFileName(std::string name) {
    std::replace(name.begin(), name.end(), '\\', platform::kPathSeparator);
    return name;
}

}  // namespace

int32_t DeviceRecord::start() {
    std::lock_guard order(statusOrder_);
    host::FrameNaming naming;
    int32_t frameCount = 0;
    bool repeated = false;
    {
        std::lock_guard lock(mutex_);
        timeoutMargin_ = config_.acqTimeOutFactor();

        std::string testing;
        const bool testStart = getValue("CONST_TestingFrames", testing) == 0 && testing == "TRUE";
        // Test settings of an earlier start may still be in place (a start within the countdown after an
        // abort, or a start the host refused). While the host holds exactly them, the saved settings are the
        // user's: never save the test ones over them, and put them back before a start without test frames.
        // Once the client has changed them, its settings are the ones to keep and nothing is put back.
        const bool earlierTestMode = testMode_ && testSettingsInPlace();
        testMode_ = earlierTestMode;
        if (earlierTestMode && !testStart) {
            restoreTestSettings();
            testMode_ = false;
        }
        if (testStart) {
            std::string testFileName;
            const bool haveName = getValue("CONST_TestFileName", testFileName) == 0;
            const bool haveOutput = getBlock(BlockId::RawOutput) == 0;
            if (!earlierTestMode) savedRawOutput_ = blocks_.rawOutput;
            blocks_.rawOutput.fileName = testFileName;
            const bool sent = setBlock(BlockId::RawOutput) == 0;
            if (sent) testRawOutput_ = blocks_.rawOutput;
            testMode_ = earlierTestMode || (haveName && haveOutput && sent);
        }

        getBlock(BlockId::AcqPars);
        getBlock(BlockId::AcqRepeat);

        if (!testMode_) {
            // Both texts are taken before either block changes.
            std::string rawText, filtText;
            const bool rawGiven = getValue("CONST_FileNameEx", rawText) == 0 && !rawText.empty();
            const bool filtGiven = getValue("CONST_FiltFileNameEx", filtText) == 0 && !filtText.empty();
            if (rawGiven) {
                getBlock(BlockId::RawOutput);
                blocks_.rawOutput.fileName = expandConstants(rawText);
                setBlock(BlockId::RawOutput);
            }
            if (filtGiven) {
                getBlock(BlockId::FiltOutput);
                blocks_.filtOutput.fileName = expandConstants(filtText);
                setBlock(BlockId::FiltOutput);
            }
        }

        getBlock(BlockId::RawOutput);
        // The run's frame names and counting are fixed now: settings changed during or after the run name no frames.
        naming =
            host::FrameNaming(blocks_.rawOutput.fileName, blocks_.acqPars, blocks_.acqRepeat, blocks_.repOutputPars);
        frameCount = blocks_.acqPars.acqCount;
        repeated = blocks_.acqRepeat.repeatEnabled != 0;
    }

    // The host may take its time to start: commands and events keep the record meanwhile; the tick waits on
    // statusOrder_, so it cannot report before "started" is out and the counters are reset.
    // A refused start leaves the last run's state alone: an abort stays in force and getlastframe still names the
    // last run's frame.
    int32_t id = deviceId_;
    const auto startedAt = std::filesystem::file_time_type::clock::now();
    const int32_t result = host_.callFunction(hostModule_.c_str(), "StartAcq", &id, nullptr);
    if (result != 0) return kError;
    sendStatus("ACQ_STATUS: started");
    std::lock_guard lock(mutex_);
    aborted_ = false;
    lastFrameNaming_ = std::move(naming);
    runFrameCount_ = frameCount;
    runRepeated_ = repeated;
    lastFrameAcqIndex_ = 0;
    lastFrameRepetition_ = 0;
    unwrittenFrames_.clear();
    runStartedAt_ = startedAt;
    progressSeenInRun_ = false;
    progressFailures_ = 0;
    lastAcqIndex_ = 0;
    acqTimeAtStart_ = blocks_.acqPars.acqTime;
    ticksSinceProgress_ = 0.0;
    lastRepetition_ = 0;
    frameRecordedInRun_ = false;
    running_ = true;
    return 0;
}

void DeviceRecord::abort() {
    std::lock_guard order(statusOrder_);
    {
        std::lock_guard lock(mutex_);
        abortCountdown_ = kAbortCountdown;
        aborted_ = true;
    }
    int32_t id = deviceId_;
    host_.callFunction(hostModule_.c_str(), "AbortAcq", &id, nullptr);
    sendStatus("ACQ_STATUS: finished");
}

void DeviceRecord::tick() {
    std::lock_guard order(statusOrder_);
    std::string text;
    {
        std::lock_guard lock(mutex_);
        if (running_ && !aborted_) {
            ticksSinceProgress_ += 1.0;
            std::vector<std::string> messages;
            progressReport(messages);
            // One write for the whole report: the client sees the same lines, the tick makes one system call.
            const std::string prefix = linePrefix();
            for (const auto& message : messages) {
                if (!text.empty()) text += '\n';
                text.append(prefix).append(message);
            }
        }
        if (aborted_ && testMode_ && --abortCountdown_ <= 0) {
            if (testSettingsInPlace()) restoreTestSettings();
            testMode_ = false;
        }
    }
    if (!text.empty()) statusServer_.sendLine(text);
}

void DeviceRecord::progressReport(std::vector<std::string>& lines) {
    int32_t id = deviceId_;
    host::AcqProgress progress{};
    if (host_.callFunction(hostModule_.c_str(), "GetAcqProgress", &id, &progress) != 0) {
        // One failed read is no end of the run: the next tick asks again.
        if (++progressFailures_ < kProgressFailureLimit) return;
        lines.push_back("ACQ_STATUS: Error GetAcqProgress failed");
        lines.push_back("ACQ_STATUS: finished");
        running_ = false;
        progressFailures_ = 0;
        return;
    }
    progressFailures_ = 0;
    acqProgress_ = progress;

    lines.push_back("ACQ_AcquisitionRunTime: " + writeFixed(progress.runTime, 1) + " s");
    lines.push_back("ACQ_TotalTime: " + writeFixed(progress.totalTime, 1) + " s");
    const int32_t repeatCount = blocks_.acqRepeat.repeatCount;
    if (progress.repetition <= repeatCount || repeatCount == 0)
        lines.push_back("ACQ_Repetitions: " + writeInt(progress.repetition) + "/" + writeInt(repeatCount));

    if (blocks_.acqPars.acqType == kAcqTypeTestPulses) {
        if (progress.acqIndex == 1) lines.push_back("ACQ_TotalProgress: 100%");
    } else {
        lines.push_back("ACQ_AcquisitionProgress: " + writeFixed(progress.acqProgress * 100.0, 1) + "%");
        lines.push_back("ACQ_TotalProgress: " + writeFixed(progress.totalProgress * 100.0, 1) + "%");
        lines.push_back("ACQ_Acquisition: " + writeInt(progress.acqIndex) + "/" +
                        (blocks_.acqPars.acqType == kAcqTypeIntegralCounting ? std::string("-")
                                                                             : writeInt(blocks_.acqPars.acqCount)));

        const bool advanced = progress.acqIndex > lastAcqIndex_ || progress.repetition > lastRepetition_;
        // The host's last report of a run is no longer active, yet it may show a frame that no report showed
        // before (a run shorter than a tick, or the last frame of a run): it is recorded too, unless it is the
        // frame recorded last in this run. Progress reports stop at an abort, so an aborted run's frame, which may
        // be partial, is never recorded here.
        uint32_t frameIndex = 0, frameRepetition = 0;
        if (advanced && lastCompletedFrame(progress, frameIndex, frameRepetition)) {
            const bool recordedAlready =
                frameRecordedInRun_ && lastFrameAcqIndex_ == frameIndex && lastFrameRepetition_ == frameRepetition;
            if (progress.active != 0 || !recordedAlready) {
                lastFrameRepetition_ = frameRepetition;
                lastFrameAcqIndex_ = frameIndex;
                frameRecordedInRun_ = true;
                lines.push_back("ACQ_STATUS: OneAcqCompleted");
            }
        }
        if (advanced) {
            lastRepetition_ = progress.repetition;
            ticksSinceProgress_ = 0.0;
        }
        lastAcqIndex_ = progress.acqIndex;
        progressSeenInRun_ = true;

        // The margin is seconds added to the acquisition time; the limit is never below 1 s.
        const double base = acqTimeAtStart_ + timeoutMargin_ > 1.0 ? acqTimeAtStart_ + timeoutMargin_ : 1.0;
        const double withDelay = acqTimeAtStart_ + blocks_.acqRepeat.repeatDelay + timeoutMargin_;
        const double limit = withDelay > base ? withDelay : base;
        if (ticksSinceProgress_ / kTicksPerSecond > limit) lines.push_back("ACQ_STATUS: TimeOut");
    }

    if (progress.active == 0) {
        lines.push_back("ACQ_STATUS: finished");
        running_ = false;
        if (testMode_) {
            if (testSettingsInPlace()) restoreTestSettings();
            testMode_ = false;
        }
    }
}

// The host counts the frames of the running repetition in acqIndex and the repetitions begun before it in
// repetition; when a repetition's last frame is done both move at once (acqIndex AcqCount, repetition + 1), and a
// new repetition starts again from acqIndex 0. So one report names its last completed frame exactly, however many
// repetitions passed since the report before (they can be shorter than a tick).
bool DeviceRecord::lastCompletedFrame(const host::AcqProgress& progress, uint32_t& index, uint32_t& repetition) const {
    const bool wholeRepetition = runFrameCount_ > 0 && progress.acqIndex >= static_cast<uint32_t>(runFrameCount_);
    if (!runRepeated_) {
        if (progress.acqIndex == 0) return false;
        index = progress.acqIndex;
        repetition = static_cast<uint32_t>(progress.repetition);
        return true;
    }
    if (progress.acqIndex > 0 && !wholeRepetition) {
        index = progress.acqIndex;
        repetition = static_cast<uint32_t>(progress.repetition);
        return true;
    }
    // The last frame of the repetition before: shown with its count (done just now), or gone to 0 as the next
    // began, which only tells that frame apart from an earlier run's when this run has been seen in that repetition.
    const bool finishedSinceSeen = progressSeenInRun_ && progress.repetition > lastRepetition_;
    if (progress.repetition <= 0 || runFrameCount_ <= 0 || (!wholeRepetition && !finishedSinceSeen)) return false;
    index = static_cast<uint32_t>(runFrameCount_);
    repetition = static_cast<uint32_t>(progress.repetition - 1);
    return true;
}

bool DeviceRecord::testSettingsInPlace() {
    getBlock(
        BlockId::RawOutput);  // when the host cannot tell, the mirror (which the client's own changes update) decides
    return blocks_.rawOutput.enabled == testRawOutput_.enabled && blocks_.rawOutput.mode == testRawOutput_.mode &&
           blocks_.rawOutput.fileName == testRawOutput_.fileName;
}

void DeviceRecord::restoreTestSettings() {
    blocks_.rawOutput = savedRawOutput_;
    setBlock(BlockId::RawOutput);
}

int32_t DeviceRecord::lastFrame(std::string& text) {
    std::optional<std::string> name;
    PictureChecks checks;
    checks.wholePng = true;
    bool unwritten = false;
    {
        std::lock_guard lock(mutex_);
        checks.notBefore = runStartedAt_;
        name =
            frameFileName(blocks_.rawOutput.enabled != 0, lastFrameNaming_, lastFrameAcqIndex_, lastFrameRepetition_);
        // A frame the host reported it could not write: whatever lies under its name is not this run's.
        const std::string frame = lastFrameNaming_.frameName(static_cast<int32_t>(lastFrameRepetition_),
                                                             static_cast<int32_t>(lastFrameAcqIndex_ - 1u));
        unwritten = std::find(unwrittenFrames_.begin(), unwrittenFrames_.end(), frame) != unwrittenFrames_.end();
    }
    if (!name) return kNoFrame;
    if (unwritten) {
        host_.logMessage("DtxDevice-lastframefile", name->c_str(), 0);
        return kFrameFileNotFound;
    }
    // The file is read without the lock: a large picture must not hold up the tick.
    const int32_t result = readFrameAsBase64(localFileName(*name), text, checks);
    if (result != 0) host_.logMessage("DtxDevice-lastframefile", name->c_str(), 0);
    return result;
}

}  // namespace telectl
