#pragma once

// One detector's equalization: the parameters Java sets, the working images of the device's pixel configuration
// and DACs, what survives from run to run (the digital test and the bad columns) and the values every progress
// report carries. The object's device id is the device argument of every host call it makes.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/HostView.h"
#include "jplugins/lib/trimlib/DacTuning.h"
#include "jplugins/lib/trimlib/EdgeStats.h"
#include "jplugins/lib/trimlib/PixelConfig.h"
#include "jplugins/lib/trimlib/ProgressSink.h"

namespace trimlib {

using EdgeMap = std::vector<std::uint32_t>;  // kPixels entries

struct EqParameters;

class Equalization {
public:
    explicit Equalization(std::int32_t deviceId);
    virtual ~Equalization();

    Equalization(const Equalization&) = delete;
    Equalization& operator=(const Equalization&) = delete;

    // ---- parameters: their initial values are in the table of EqParameters.h -----------------------------
    bool initialScans;
    bool optimizeSavedMask;
    bool optDacPixelEnabled;
    bool fixEqTarget;
    bool optimizeTHRN;
    bool optimizeDacPixel;
    bool useTP;
    bool fineTunning;
    bool saveMask;
    bool optimizeLoadedMask;
    bool highGainMode;
    std::int32_t optDacPixel;
    std::uint16_t spacing;
    std::int32_t thresholdLevel;
    std::int32_t fixEqTargetVal;
    std::int32_t loopCount;
    std::int32_t maxMaskedPixels;
    std::int32_t tpCount;
    double tpPeriod;
    double tpHeight1;
    double tpHeight2;  // adjacent to tpHeight1: the two are passed to the host as a pair
    double acqTime;
    std::int32_t counter;
    /// Passes of the refinement after the final sweep (0: none, the written procedure).
    std::int32_t refinePasses;
    double dac19Level = kDac19Level;
    double dac22Level = kDac22Level;
    double dac21Level = kDac21Level;
    std::int32_t thresholdSelect;  // 0: THL (DAC 0, byte 0), 1: THH (DAC 1, byte 1)
    std::int32_t acqMode;          // 0: single pixel mode, 1: charge summing mode; always set by Java
    std::int32_t deviceId;

    // ---- report values -----------------------------------------------------------------------------------
    double meanThl = 0, meanThh = 0;
    double rmsThl = 0, rmsThh = 0;
    std::int32_t statCount1 = 0, statCount2 = 0;
    std::string stageText;

    // ---- state -------------------------------------------------------------------------------------------
    bool digitalTestDone = false;
    std::atomic<bool> abortRequested{false};
    std::unique_ptr<std::uint8_t[]> pixelConfig;  // kPixelConfigBytes
    std::array<std::uint16_t, kDacCount> dacs{};
    ColumnFlags badColumns{};
    std::string outputPrefix;
    /// The directory the output tree starts in; empty: the working directory (the Java plug-in's case).
    std::string outputDirectory;

    /// Where reports go (the default sink at creation); null: nowhere.
    ProgressSink* progressSink;

    // ---- operations --------------------------------------------------------------------------------------

    /// Stores every parameter (EqParameters.h): booleans are true exactly when 1, spacing keeps its low 16 bits.
    void setParameters(const EqParameters& p);

    /// The whole procedure on the caller's thread: 0 completed, -1 failed or aborted.
    std::int32_t runEqualization();

    /// Sets the abort flag that a run polls; 0.
    std::int32_t requestAbort();

    /// What a sweep records for a pixel that already responds at its first threshold.
    enum class FirstStep {
        NextStep,    // the next threshold, as for a pixel whose edge lies there (sweeps starting near the target)
        AboveSweep,  // kAboveSweep: no edge was crossed (sweeps from the top of the range)
    };

    /// Sweeps the selected threshold from start down to end (step < 0) in spacing x spacing sub-grids and fills
    /// edges with each swept pixel's first threshold below start at which it responded (511: none). 0 when the
    /// sweep ended or was aborted, -1 on a host failure (logged, settings reset to THL/SPM).
    std::int32_t findThresholds(std::uint32_t* edges, std::int32_t start, std::int32_t end, std::int32_t step,
                                std::int32_t spacing, FirstStep firstStep = FirstStep::NextStep);

    /// Binary search over the codes of a DAC for the sensed output closest to level; level gets the last sensed
    /// value. Null, or the message of the host call that failed.
    const char* tuneDacToLevel(std::int32_t dacIndex, double& level, std::int32_t range);
    /// Bisection over a DAC's analog setting; level gets the final sensed value. Null or the failure's message.
    const char* tuneDacAnalog(std::int32_t dacIndex, double& level, double range, double limit);

    /// Sends the ReadoutSettings record built from acqMode, counter and thresholdSelect.
    void sendReadoutSettings();
    void sendReadoutSettings(std::int32_t select, std::int32_t mode);

    /// Rebuilds outputPrefix from the mode parameters and the device name and creates its directories.
    void makeOutputPrefix();

    void reportProgress();
    void reportFinderProgress(std::int32_t subGrid, std::int32_t threshold, std::int32_t active, std::int32_t percent);
    void setStage(std::string text);

    /// Reads the device's pixel configuration and finds the bad columns, once per object: 0 or -1.
    std::int32_t digitalTest();

    host::HostView host() const;

private:
    struct Run;
    friend class Refinement;
    /// A sweep of `edges` from 508 down, its pixels answering at the first step noted; true when it failed.
    bool sweepFromTop(Run& run, EdgeMap& edges);
    enum class Next { Continue, Stop };

    // Stages of the procedure; Stop means the run ends with `runResult_`.
    Next startStage(Run& run);
    Next digitalTestStage(Run& run);
    Next prepareStage(Run& run);
    Next initialSweepStage(Run& run);
    Next thrnDacStage(Run& run);
    Next thrnTuningStage(Run& run);
    Next dacPixelStage(Run& run);
    Next adjustingStage(Run& run);
    Next optimizationStage(Run& run);
    Next fineTuningStage(Run& run);
    Next finalLoopStage(Run& run);
    /// The refinement passes between the final sweep and the masks (Refinement.cpp); they leave the edges of the
    /// refined trims in the run's final maps and their mean and spread in mean and rms.
    Next refinementStage(Run& run, double& mean, double& rms);
    /// The abort test between stages.
    Next abortTest(Run& run);

    // Helpers of the stages.
    /// A sweep whose result ends the run: Stop on a host failure (already logged) or an abort request.
    bool sweepFailed(std::int32_t result) const { return result != 0 || aborted(); }
    /// Stores a sweep's mean and spread into the report values of the threshold being equalized.
    void storeSweepStatistics(double mean, double rms);
    /// The start of the fine-tuning and final sweeps: a few adjustment steps above the target.
    std::int32_t fineSweepStart(const Run& run) const;
    /// Sets the trim field of pixel i to the adjustment and THRN bit of a best trim (adjustment + 16 for THRN on).
    void applyTrim(int i, std::uint32_t trim);
    /// After a failed or aborted run: the object and the device back to what the run started from (Run).
    void restoreRunStart(Run& run);
    /// Sends the pixel configuration image; false when the host refused it.
    bool sendPixelConfig();

    bool aborted() const { return abortRequested.load(std::memory_order_relaxed); }
    /// Logs the quoted message and returns the device to THL and single pixel mode (the parameters stay).
    void logAndReset(const char* message);
    /// The common failure path of a run: logAndReset, then Stop with -1.
    Next fail(const char* message);
    Next abortStop();

    /// Both files of a map; empty, or the name of the one whose write failed.
    std::string writeMapFiles(const std::uint32_t* map, const char* matrixFormat, const char* listFormat);
    /// The failure path for an output file that could not be written whole.
    /// True when `failed` (a file name from the writers) is empty; otherwise fails the run naming the file.
    bool written(const std::string& failed);

    std::int32_t runResult_ = 0;
    int trimSelect_ = 0;  // thresholdSelect as read at the start of the run
};

}  // namespace trimlib
