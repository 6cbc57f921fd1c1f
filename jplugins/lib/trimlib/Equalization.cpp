/*
 * Holds the Equalization object's setup, host plumbing, progress reporting and the first stages of
 * the procedure. runEqualization walks a fixed table of stage member functions over one Run kept
 * on its stack, and each stage returns Continue or Stop. Errors go through fail, which logs,
 * resets the readout to THL/SPM and sets -1. Aborts go through abortStop, which sets -1 without
 * logging. On a Stop with a nonzero result, restoreRunStart writes back the pixel configuration
 * and DACs the Run saved. requestAbort may set abortRequested from another thread; the stages poll
 * it between and within their steps.
 */
#include "jplugins/lib/trimlib/Equalization.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>
#include <variant>

#include "jplugins/lib/trimlib/Bias.h"
#include "jplugins/lib/trimlib/EqParameters.h"
#include "jplugins/lib/trimlib/EqualizationRun.h"
#include "jplugins/lib/trimlib/HostLink.h"
#include "jplugins/lib/trimlib/OutputFiles.h"
#include "jplugins/lib/trimlib/PixelConfig.h"
#include "platform/Paths.h"

namespace trimlib {

namespace {
// Bias applied at the start of every run; startStage does not check whether setting it succeeded.
constexpr double kStartBias = 90.0;
}  // namespace

// The trailing () zero-fills the pixel configuration image. setParameters with a default
// EqParameters then gives every parameter its table value.
Equalization::Equalization(std::int32_t id)
    : deviceId(id), pixelConfig(new std::uint8_t[kPixelConfigBytes]()), progressSink(defaultProgressSink()) {
    setParameters(EqParameters{});
}

Equalization::~Equalization() = default;

host::HostView Equalization::host() const {
    return hostApi();
}

// Each table entry pairs a value variant with a pointer to the member it fills, and the visit
// dispatches on that member's type. std::get throws std::bad_variant_access when a value holds a
// different alternative than its member's kind expects.
void Equalization::setParameters(const EqParameters& p) {
    for (std::size_t i = 0; i < kEqParameterCount; ++i) {
        const EqValue& v = p.values[i];
        std::visit(
            [&](auto member) {
                using T = std::remove_reference_t<decltype(this->*member)>;
                if constexpr (std::is_same_v<T, bool>) {
                    this->*member = std::get<std::uint8_t>(v) == 1;  // anything but a Java true (1) is false
                } else if constexpr (std::is_same_v<T, double>) {
                    this->*member = std::get<double>(v);
                } else {
                    // Covers the int32 members and spacing. For example, 70000 stored into the
                    // uint16 spacing becomes 70000 - 65536 = 4464.
                    this->*member = static_cast<T>(std::get<std::int32_t>(v));  // spacing: the low 16 bits
                }
            },
            kEqParameters[i].member);
    }
}

// Only raises the flag. startStage clears it, so a request made before a run starts is lost.
std::int32_t Equalization::requestAbort() {
    abortRequested.store(true);
    return 0;
}

// Builds a fresh report from the current report values on every call; with a null sink nothing is
// built.
void Equalization::reportProgress() {
    if (progressSink == nullptr) return;
    EqualizationReport r;
    r.deviceId = deviceId;
    r.meanThl = meanThl;
    r.meanThh = meanThh;
    r.rmsThl = rmsThl;
    r.rmsThh = rmsThh;
    r.statCount1 = statCount1;
    r.statCount2 = statCount2;
    r.stageText = stageText;
    progressSink->equalizationProgress(r);
}

void Equalization::reportFinderProgress(std::int32_t subGrid, std::int32_t threshold, std::int32_t active,
                                        std::int32_t percent) {
    if (progressSink == nullptr) return;
    progressSink->thresholdFinderProgress(FinderReport{deviceId, subGrid, threshold, active, percent});
}

void Equalization::setStage(std::string text) {
    stageText = std::move(text);
    reportProgress();
}

void Equalization::sendReadoutSettings() {
    sendReadoutSettings(thresholdSelect, acqMode);
}

// Any nonzero mode selects operation mode 3 and any nonzero select selects THH. Only counter == 1
// maps to counter 1; every other value maps to 0.
void Equalization::sendReadoutSettings(std::int32_t select, std::int32_t mode) {
    host::ReadoutSettings s{};
    s.operationMode = mode != 0 ? 3 : 0;
    s.word1 = 2;
    s.counter = counter == 1 ? 1 : 0;
    s.thresholdSelect = select != 0 ? 1 : 0;
    host().setReadoutSettings(deviceId, &s, sizeof s);
}

// For example, with outputDirectory "out", CSM, HGM, TP, THH and chip "W1", the prefix is
// out/Equalization/CSM/HGM/TP/THH/W1, and the file writers append names such as "_noiseThr1.txt".
// If getDeviceInfo fails, the prefix ends in a separator with no device name.
void Equalization::makeOutputPrefix() {
    const char sep = platform::kPathSeparator;
    std::string prefix = outputDirectory;
    if (!prefix.empty() && !platform::isPathSeparator(prefix.back())) prefix += sep;
    prefix += "Equalization";
    prefix += sep;
    prefix += acqMode != 0 ? "CSM" : "SPM";
    prefix += sep;
    prefix += highGainMode ? "HGM" : "LGM";
    prefix += sep;
    prefix += useTP ? "TP" : "NoiseFloor";
    prefix += sep;
    prefix += thresholdSelect == 1 ? "THH" : "THL";
    prefix += sep;
    host::DeviceInfo info{};
    if (host().getDeviceInfo(deviceId, &info) == 0) {
        const char* name = info.chipId;
        // strnlen bounds the name by the field's size, so a chipId that fills its field without a
        // terminating zero is still read only within it.
        std::string device(name, strnlen(name, sizeof info.chipId));
        // The name starts file names; a separator in it must not lead them into another directory.
        std::replace_if(device.begin(), device.end(), platform::isPathSeparator, '_');
        prefix += device;
    }
    outputPrefix = prefix;
    makeDirectories(outputPrefix);
}

// Used on every host failure in this file, before the run returns -1.
void Equalization::logAndReset(const char* message) {
    logError(host(), message);
    // The device returns to the low threshold in single pixel mode; the object keeps the caller's choice, so that
    // a retry without new parameters equalizes what was asked for.
    sendReadoutSettings(0, 0);
}

Equalization::Next Equalization::fail(const char* message) {
    logAndReset(message);
    runResult_ = -1;
    return Next::Stop;
}

Equalization::Next Equalization::abortStop() {
    runResult_ = -1;
    return Next::Stop;
}

// The list file is written only after the matrix file succeeded; a null format skips that file.
std::string Equalization::writeMapFiles(const std::uint32_t* map, const char* matrixFormat, const char* listFormat) {
    std::string failed;
    if (matrixFormat != nullptr) failed = writeMatrixFile(map, matrixFormat, outputPrefix.c_str());
    if (failed.empty() && listFormat != nullptr) failed = writeListFile(map, listFormat, outputPrefix.c_str());
    return failed;
}

bool Equalization::written(const std::string& failed) {
    if (failed.empty()) return true;
    fail(("Error writing file " + failed).c_str());
    return false;
}

// Once it succeeds, later runs on this object reuse the bad columns and skip the test. A failure
// leaves digitalTestDone false, so the next run tries again.
std::int32_t Equalization::digitalTest() {
    if (digitalTestDone) return 0;
    const host::HostView api = host();
    std::int32_t ignored = 0, frameId = 0;
    if (api.performDigitalTest(deviceId, &ignored, &frameId) != 0) {
        logAndReset("Digital test failed");
        return -1;
    }
    std::vector<std::uint32_t> result(kPixels);
    // In and out: the host receives the buffer's size in bytes.
    std::int32_t byteSize = kPixels * 4;
    if (api.readFrameData(frameId, result.data(), &byteSize, host::kDigitalTestDataType) != 0) {
        logAndReset("Reading result frame of digital test failed.");
        return -1;
    }
    // The pixel configuration image is read from the device here and nowhere else in this file, so
    // every later stage starts from the device's state at the first successful test.
    if (api.getPixelConfig(deviceId, pixelConfig.get(), kPixelConfigBytes, 0) != 0) {
        logAndReset("Error getting pixel configuration");
        return -1;
    }
    markBadColumns(result.data(), badColumns, pixelConfig.get());
    digitalTestDone = true;
    return 0;
}

// ---- the procedure -------------------------------------------------------------------------------------------

Equalization::Next Equalization::startStage(Run& run) {
    // Clears any abort left from an earlier run or requested before this one.
    abortRequested.store(false);
    setStage("Started");
    setBias(deviceId, kStartBias);  // result ignored: the run goes on without bias control
    // The stages address trim fields through this copy, so a parameter change during the run does
    // not switch thresholds halfway.
    trimSelect_ = thresholdSelect;
    run.startDac19Level = dac19Level;
    run.startDac21Level = dac21Level;
    run.startDac22Level = dac22Level;
    makeOutputPrefix();
    // With a loaded mask, initialSweepStage does nothing, so the fixed value is the only source of
    // the target.
    if (optimizeLoadedMask) run.target = fixEqTargetVal;
    return Next::Continue;
}

Equalization::Next Equalization::digitalTestStage(Run&) {
    setStage("Digital test");
    if (digitalTest() != 0) {
        runResult_ = -1;  // logged and reset by digitalTest
        return Next::Stop;
    }
    return Next::Continue;
}

Equalization::Next Equalization::prepareStage(Run& run) {
    std::uint8_t* cfg = pixelConfig.get();
    // Taken after the digital test and before any trim or gain change; this is the image that
    // restoreRunStart puts back.
    run.startConfig.assign(cfg, cfg + kPixelConfigBytes);
    if (!optimizeLoadedMask) {
        for (int i = 0; i < kPixels; ++i) pixel::setTrimField(cfg, i, trimSelect_, pixel::kTrimAllOnes);
    }
    if (aborted()) return abortStop();
    if (host().getDacs(deviceId, dacs.data(), kDacCount, 0) != 0) return fail("Error getting DACs");
    run.startDacs.assign(dacs.begin(), dacs.end());
    if (aborted()) return abortStop();
    for (int i = 0; i < kPixels; ++i) {
        // The gain bit sits in the even byte of each pixel's two-byte entry.
        std::uint8_t& f = cfg[2 * i];
        f = static_cast<std::uint8_t>(highGainMode ? (f | pixel::kHighGain) : (f & ~pixel::kHighGain));
    }
    run.spacing = spacing;
    // Charge summing mode sweeps twice as coarsely: -4 against -2.
    run.step = acqMode == 1 ? -4 : -2;
    return Next::Continue;
}

Equalization::Next Equalization::initialSweepStage(Run& run) {
    if (optimizeLoadedMask) return Next::Continue;
    // Reads the edge maps of an earlier run instead of sweeping, except when initial scans are on
    // and no saved mask is being optimized.
    if (!initialScans || optimizeSavedMask) {
        // Saved edges of an earlier run; a missing or short file leaves zeros, which are no valid edges.
        readListFile(run.baseEdges.data(), "%s_noiseThr1_low.txt", outputPrefix.c_str());
        run.noteAboveSweep(run.baseEdges);
        run.target = fixEqTarget ? fixEqTargetVal : edgeMean(run.baseEdges.data());
        reportProgress();
        readListFile(run.scanEdges.data(), "%s_noiseThr2_low.txt", outputPrefix.c_str());
        run.noteAboveSweep(run.scanEdges);
        run.meanOn = edgeMean(run.scanEdges.data());
        reportProgress();
        return Next::Continue;
    }

    stageText = "Scan all pixels THRN bit OFF";
    reportProgress();
    if (sweepFromTop(run, run.baseEdges)) return abortStop();
    run.target = fixEqTarget ? fixEqTargetVal : edgeMean(run.baseEdges.data());
    reportProgress();
    if (!written(writeMapFiles(run.baseEdges.data(), "%s_noiseThr1.txt", "%s_step1.txt"))) return Next::Stop;

    std::uint8_t* cfg = pixelConfig.get();
    for (int i = 0; i < kPixels; ++i) pixel::setThrn(cfg, i, trimSelect_, true);
    // Only with optimizeTHRN is the THRN DAC changed before the second sweep; it is set to a value
    // that depends on the mode.
    if (optimizeTHRN) dacs[kDacThrn] = acqMode == 1 ? 60 : 40;
    if (host().setDacs(deviceId, dacs.data(), kDacCount, 0) != 0) return fail("Error setting DACs");

    stageText = "Scan all pixels THRN bit ON DAC=" + std::to_string(dacs[kDacThrn]);
    reportProgress();
    // A sweep whose frames were not all read measured nothing trustworthy: the run ends (logged by the finder).
    if (sweepFromTop(run, run.scanEdges)) return abortStop();
    run.meanOn = edgeMean(run.scanEdges.data());
    reportProgress();
    if (!written(writeMapFiles(run.scanEdges.data(), "%s_noiseThr2.txt", "%s_step2.txt"))) return Next::Stop;
    return Next::Continue;
}

bool Equalization::sweepFromTop(Run& run, EdgeMap& edges) {
    // Sweeps from 508 down to 0. A pixel already responding at the first step gets kAboveSweep,
    // and noteAboveSweep keeps it marked for the rest of the run.
    if (sweepFailed(findThresholds(edges.data(), 508, 0, run.step, run.spacing, FirstStep::AboveSweep))) return true;
    run.noteAboveSweep(edges);
    return false;
}

Equalization::Next Equalization::abortTest(Run&) {
    return aborted() ? abortStop() : Next::Continue;
}

void Equalization::storeSweepStatistics(double mean, double rms) {
    if (thresholdSelect == 0) {
        meanThl = mean;
        rmsThl = rms;
    } else {
        meanThh = mean;
        rmsThh = rms;
    }
}

// The DAC levels are restored unconditionally. The configuration and DACs are restored only if the
// run got far enough to save them, which an empty vector shows.
void Equalization::restoreRunStart(Run& run) {
    dac19Level = run.startDac19Level;
    dac21Level = run.startDac21Level;
    dac22Level = run.startDac22Level;
    // A failed sweep leaves the pixels it had measured with counting off, and later stages their trims and masks:
    // a retry starting from that image would leave them out of every sweep. The device gets the image back too
    // (best effort: the run has failed already), and the DACs that the stages changed.
    if (!run.startConfig.empty()) {
        std::copy(run.startConfig.begin(), run.startConfig.end(), pixelConfig.get());
        sendPixelConfig();
    }
    if (!run.startDacs.empty()) {
        std::copy(run.startDacs.begin(), run.startDacs.end(), dacs.begin());
        // The result is not checked: the run has already failed.
        host().setDacs(deviceId, dacs.data(), kDacCount, 0);
    }
}

bool Equalization::sendPixelConfig() {
    return host().setPixelConfig(deviceId, pixelConfig.get(), kPixelConfigBytes, 0) == 0;
}

std::int32_t Equalization::runEqualization() {
    Run run;
    // Each run starts as a success; only a stage sets it to -1.
    runResult_ = 0;
    using Stage = Next (Equalization::*)(Run&);
    // The stages in order; each decides itself whether its parameters let it run.
    static constexpr Stage kStages[] = {
        &Equalization::startStage,        &Equalization::digitalTestStage, &Equalization::prepareStage,
        &Equalization::initialSweepStage, &Equalization::abortTest,        &Equalization::thrnDacStage,
        &Equalization::abortTest,         &Equalization::thrnTuningStage,  &Equalization::abortTest,
        &Equalization::dacPixelStage,     &Equalization::abortTest,        &Equalization::adjustingStage,
        &Equalization::optimizationStage, &Equalization::fineTuningStage,  &Equalization::finalLoopStage,
    };
    for (Stage stage : kStages) {
        if ((this->*stage)(run) == Next::Stop) {
            // A Stop with runResult_ 0 would end the run as a success without restoring anything.
            if (runResult_ != 0) restoreRunStart(run);
            return runResult_;
        }
    }
    // Reached when every stage continued.
    return runResult_;
}

}  // namespace trimlib
