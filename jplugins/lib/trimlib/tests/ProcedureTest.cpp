// The procedure's start, digital test and initial sweeps against a rule-driven detector (FakeHost).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "FakeHost.h"
#include "TestSupport.h"
#include "jplugins/lib/trimlib/Bias.h"
#include "jplugins/lib/trimlib/Equalization.h"
#include "jplugins/lib/trimlib/HostLink.h"
#include "jplugins/lib/trimlib/PixelConfig.h"

namespace trimlib {
namespace {

namespace fs = std::filesystem;
using test::FakeHost;
using test::inTextMode;
using test::readFile;
using test::RecordingSink;
using test::TempCwd;

// Composed with the platform's separator, as the prefix is.
const fs::path kDefaultDir = fs::path("Equalization") / "SPM" / "HGM" / "NoiseFloor" / "THL";

class Procedure : public ::testing::Test {
protected:
    Procedure() {
        setHostTable(fake.table());
        eq.progressSink = &sink;
        // Pixels respond from 12 to 9 (THRN off, whatever the trims: the fake has no trim model).
        for (int i = 0; i < kPixels; ++i) fake.edge[static_cast<std::size_t>(i)] = 9 + i % 4;
        fake.badColumns = {3};
    }
    ~Procedure() override { setHostTable(nullptr); }

    TempCwd cwd;
    FakeHost fake;
    Equalization eq{0};
    RecordingSink sink;
    std::string edgesAfterInitialSweeps;
};

TEST_F(Procedure, DefaultRunSweepsThrnOffAndOnAndWritesTheirFiles) {
    sink.onStage = [&](const EqualizationReport& r) {
        if (r.stageText == "Optimizing THRN") edgesAfterInitialSweeps = readFile(kDefaultDir / "W7_C4_step1.txt");
        if (r.stageText == "THRN tunning") {
            // Every pixel had THRN on and adjustment 0 for the THRN-on sweeps, in high gain.
            for (int i = 0; i < kPixels; ++i) {
                ASSERT_TRUE(pixel::thrnOn(eq.pixelConfig.get(), i, 0));
                ASSERT_EQ(pixel::adjustment(eq.pixelConfig.get(), i, 0), 0);
                ASSERT_TRUE(eq.pixelConfig[2 * i] & pixel::kHighGain);
            }
        }
    };
    ASSERT_EQ(eq.runEqualization(), 0);
    EXPECT_EQ(fake.hvIndexWritten, 1);
    EXPECT_EQ(fake.hv, 90.0);
    EXPECT_EQ(std::count(fake.acquiredAt.begin(), fake.acquiredAt.end(), 508), 4);  // four sweeps from 508
    EXPECT_EQ(eq.outputPrefix, (kDefaultDir / "W7_C4").string());
    EXPECT_EQ(sink.stageTexts().back(), "Equalization finished.");

    // The THRN-off edges: 12..9 round down to even thresholds; the bad column has none.
    const std::string firstEdges = inTextMode("8\n10\n10\n511\n");  // pixel 3 is in column 3
    EXPECT_EQ(edgesAfterInitialSweeps.substr(0, firstEdges.size()), firstEdges);
    EXPECT_EQ(eq.badColumns[3], 1);
    EXPECT_EQ(std::count(eq.badColumns.begin(), eq.badColumns.end(), 1), 1);

    // The three configurations, and the device left with every pixel counting.
    EXPECT_EQ(fake.savedPaths, (std::vector<std::string>{eq.outputPrefix + "_raw.bpc", eq.outputPrefix + "_fine.bpc",
                                                         eq.outputPrefix + "_fine2.bpc"}));
    for (int i = 0; i < kPixels; ++i) ASSERT_TRUE(fake.config[2 * static_cast<std::size_t>(i)] & pixel::kCountEnable);
    EXPECT_FALSE(fake.savedConfigs[eq.outputPrefix + "_fine2.bpc"][2 * 3] & pixel::kCountEnable);
    EXPECT_TRUE(std::equal(fake.config.begin(), fake.config.end(), eq.pixelConfig.get()));
    // All reports came from this thread.
    for (const auto& id : sink.threads) ASSERT_EQ(id, std::this_thread::get_id());
}

TEST_F(Procedure, EveryFileOfARunInItsFormat) {
    ASSERT_EQ(eq.runEqualization(), 0);
    std::map<std::string, std::size_t> lines;  // file -> lines
    for (const auto& entry : fs::directory_iterator(kDefaultDir))
        lines[entry.path().filename().string()] = test::lineCount(entry.path());
    std::map<std::string, std::size_t> expected;
    for (const char* m :
         {"noiseThr1", "afterTHRNOpt", "noiseDACPixel40", "noiseThr6", "THLOpt", "noiseOptF_raw", "noiseOptF_fine"})
        expected[std::string("W7_C4_") + m + ".txt"] = 256;
    expected["W7_C4_noiseThr2.txt"] = 512;  // the THRN-on sweep and the re-sweep at the optimised THRN DAC
    for (const char* l : {"step1", "step2", "step3", "step4", "step5", "step6_adjDAC", "final_scan"})
        expected[std::string("W7_C4_") + l + ".txt"] = 65536;
    for (int i = 0; i < 6; ++i) {
        expected["W7_C4_noiseOpt" + std::to_string(i) + ".txt"] = 256;
        expected["W7_C4_THLOpt" + std::to_string(i) + ".txt"] = 256;
        expected["W7_C4_step7_FineStep" + std::to_string(i) + ".txt"] = 65536;
    }
    EXPECT_EQ(lines, expected);  // the .bpc files are the host's to write

    // Without saveMask fine tuning writes no list files.
    Equalization quiet(0);
    quiet.saveMask = false;
    ASSERT_EQ(quiet.runEqualization(), 0);
    EXPECT_EQ(test::lineCount(kDefaultDir / "W7_C4_step7_FineStep0.txt"), 65536u);
    EXPECT_EQ(test::lineCount(kDefaultDir / "W7_C4_noiseOpt0.txt"), 512u);
}

TEST_F(Procedure, ASecondRunSkipsTheDigitalTestAndAppendsToTheFiles) {
    ASSERT_EQ(eq.runEqualization(), 0);
    const auto size1 = fs::file_size(kDefaultDir / "W7_C4_noiseThr1.txt");
    fake.badColumns.clear();  // the object keeps the first run's bad columns
    ASSERT_EQ(eq.runEqualization(), 0);
    EXPECT_EQ(fake.count("performDigitalTest"), 1);
    EXPECT_EQ(fake.count("getPixelConfig"), 1);
    EXPECT_EQ(eq.badColumns[3], 1);
    EXPECT_EQ(fs::file_size(kDefaultDir / "W7_C4_noiseThr1.txt"), 2 * size1);
    const auto texts = sink.stageTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Digital test"), 2);  // reported, then skipped
}

TEST_F(Procedure, PrefixFollowsModesAndDeviceName) {
    eq.acqMode = 1;
    eq.highGainMode = false;
    eq.useTP = true;
    eq.thresholdSelect = 1;
    fake.deviceName = "D";
    eq.makeOutputPrefix();
    EXPECT_EQ(eq.outputPrefix, (fs::path("Equalization") / "CSM" / "LGM" / "TP" / "THH" / "D").string());
    EXPECT_TRUE(fs::is_directory("Equalization/CSM/LGM/TP/THH"));

    // No device information: names start with the suffix.
    Equalization plain(0);
    fake.deviceInfoFails = true;
    plain.makeOutputPrefix();
    EXPECT_EQ(plain.outputPrefix, (kDefaultDir / "").string());

    // A separator in the device name stays inside the file name.
    fake.deviceInfoFails = false;
    fake.deviceName = "../up";
    plain.makeOutputPrefix();
    EXPECT_EQ(plain.outputPrefix, (kDefaultDir / ".._up").string());
}

TEST_F(Procedure, HostFailuresOfTheEarlyStagesAreLoggedAndReset) {
    struct Case {
        const char* operation;
        int nth;
        const char* message;
    } cases[] = {
        {"performDigitalTest", 1, "Digital test failed"},
        {"readFrameData", 1, "Reading result frame of digital test failed."},
        {"getPixelConfig", 1, "Error getting pixel configuration"},
        {"getDacs", 1, "Error getting DACs"},
        {"setDacs", 0, "Error setting DACs"},  // the THRN DAC's (60 in charge summing mode)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        FakeHost& f = fake;
        Equalization e(0);
        RecordingSink s;
        e.progressSink = &s;
        e.thresholdSelect = 1;
        e.acqMode = 1;
        f.logs.clear();
        if (c.nth == 0) {
            f.failDacsIf = [](const std::uint16_t* dacs) { return dacs[13] == 60; };
        } else {
            f.failAt(c.operation, c.nth, false);
        }
        EXPECT_EQ(e.runEqualization(), -1);
        EXPECT_EQ(f.logs, std::vector<std::string>{std::string("TrimLib|\"") + c.message + "\""});
        EXPECT_EQ(e.thresholdSelect, 1);  // the device is reset, the choice kept
        EXPECT_EQ(e.acqMode, 1);
        EXPECT_EQ(f.readoutSettings.back().operationMode, 0);
        EXPECT_EQ(f.readoutSettings.back().thresholdSelect, 0);
    }
}

TEST_F(Procedure, ARetryAfterAFailedRunEqualizesTheThresholdAndModeAskedFor) {
    eq.thresholdSelect = 1;
    eq.acqMode = 1;
    fake.failAt("getFrame", 10, false);
    ASSERT_EQ(eq.runEqualization(), -1);
    // The device is left at the low threshold in single pixel mode, as before.
    EXPECT_EQ(fake.readoutSettings.back().thresholdSelect, 0);
    EXPECT_EQ(fake.readoutSettings.back().operationMode, 0);

    fake.readoutSettings.clear();
    ASSERT_EQ(eq.runEqualization(), 0);
    const fs::path thh = fs::path("Equalization") / "CSM" / "HGM" / "NoiseFloor" / "THH";
    EXPECT_TRUE(fs::exists(thh / "W7_C4_final_scan.txt"));
    EXPECT_FALSE(fs::exists(fs::path("Equalization") / "SPM"));
    ASSERT_FALSE(fake.readoutSettings.empty());
    for (const auto& r : fake.readoutSettings) {
        ASSERT_EQ(r.thresholdSelect, 1);
        ASSERT_EQ(r.operationMode, 3);
    }
}

TEST_F(Procedure, AFailedSweepEndsTheRunWithItsMessageAndNoMaskIsSaved) {
    // A frame read failing in the first sweep, the THRN-on sweep, the fine-tuning sweeps and the final sweep
    // (getFrame calls of the whole run: 4 x 255 from 508, 2 DAC pixel sweeps, 6 fine-tuning and the final one).
    {
        Equalization clean(0);
        clean.progressSink = nullptr;
        ASSERT_EQ(clean.runEqualization(), 0);
        ASSERT_EQ(fake.savedPaths.size(), 3u);
    }
    const int total = fake.count("getFrame");
    struct Case {
        int call;
        const char* operation;
        const char* message;
        const char* lastStage;
    };
    const Case cases[] = {
        {10, "getFrame", "Error getting frame", "Scan all pixels THRN bit OFF"},
        {255 + 10, "getFrame", "Error getting frame", "Scan all pixels THRN bit ON DAC=40"},
        {255 + 10, "performAcquisition", "Error performing acquisition", "Scan all pixels THRN bit ON DAC=40"},
        {total - 80, "getFrame", "Error getting frame", "Fine Tunning Step=5"},
        {total - 4, "getFrame", "Error getting frame", "Final loop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.call));
        fake.logs.clear();
        fake.savedPaths.clear();
        Equalization e(0);
        RecordingSink s;
        e.progressSink = &s;
        fake.failAt(c.operation, c.call, false);
        EXPECT_EQ(e.runEqualization(), -1);
        EXPECT_EQ(fake.logs, std::vector<std::string>{std::string("TrimLib|\"") + c.message + "\""});
        EXPECT_EQ(s.stageTexts().back(), c.lastStage);
        EXPECT_TRUE(fake.savedPaths.empty());
    }
}

TEST_F(Procedure, AFinalSweepWithMoreThanHalfThePixelsUnmeasuredFailsTheRunBeforeAnyMask) {
    // Column 3 (bad) has no edge; of the others, the first `silent` pixels never respond.
    for (const int silent : {kPixels / 2 - 256, kPixels / 2 - 256 + 1}) {
        const int unmeasured = silent + 256;
        SCOPED_TRACE(std::to_string(unmeasured) + " pixels without an edge");
        int n = 0;
        for (int i = 0; i < kPixels; ++i) {
            const bool quiet = i % kMatrixSide != 3 && n < silent;
            n += quiet;
            fake.edge[static_cast<std::size_t>(i)] = quiet ? -1 : 9 + i % 4;
        }
        fake.logs.clear();
        fake.savedPaths.clear();
        Equalization e(0);
        RecordingSink s;
        e.progressSink = &s;
        if (unmeasured <= kPixels / 2) {
            EXPECT_EQ(e.runEqualization(), 0);
            EXPECT_TRUE(fake.logs.empty());
            EXPECT_EQ(fake.savedPaths.size(), 3u);
            EXPECT_EQ(e.statCount2, unmeasured);  // all masked by the band
        } else {
            EXPECT_EQ(e.runEqualization(), -1);
            EXPECT_EQ(fake.logs, std::vector<std::string>{
                                     "TrimLib|\"Too many pixels without a measured edge: 32769 of 65536 (at most half "
                                     "may be)\""});
            EXPECT_EQ(s.stageTexts().back(), "Final loop");
            EXPECT_TRUE(fake.savedPaths.empty());
        }
    }
}

TEST_F(Procedure, AnAbortMidSweepEndsTheRunWithoutAMessage) {
    sink.onStep = [&](const FinderReport& r) {
        if (r.threshold == 200) eq.requestAbort();
    };
    EXPECT_EQ(eq.runEqualization(), -1);
    EXPECT_TRUE(fake.logs.empty());
    // The THRN-off sweep stops at 200 and the run with it.
    EXPECT_EQ(fake.acquiredAt.back(), 200);
    EXPECT_EQ(sink.stageTexts().back(), "Scan all pixels THRN bit OFF");

    // The next run clears the request.
    sink.onStep = nullptr;
    EXPECT_EQ(eq.runEqualization(), 0);
}

TEST_F(Procedure, AnAbortAtAnyStageEndsTheRunBeforeTheNextAndSavesNothing) {
    // (An abort requested at "Started" waits for the first abort test, after the digital test.)
    const std::vector<std::string> stages = {"Digital test",
                                             "Scan all pixels THRN bit ON DAC=40",
                                             "Optimizing THRN",
                                             "THRN tunning",
                                             "DAC Pixel Optimization DAC=20",
                                             "Adjusting calculation",
                                             "Fine Tunning Step=2",
                                             "Final loop"};
    for (const auto& at : stages) {
        SCOPED_TRACE(at);
        Equalization e(0);
        RecordingSink s;
        e.progressSink = &s;
        fake.savedPaths.clear();
        s.onStage = [&](const EqualizationReport& r) {
            if (r.stageText == at) e.requestAbort();
        };
        EXPECT_EQ(e.runEqualization(), -1);
        EXPECT_EQ(s.stageTexts().back(), at);
        EXPECT_TRUE(fake.savedPaths.empty());
    }
    EXPECT_TRUE(fake.logs.empty());
}

TEST_F(Procedure, AnAbortFromAnotherThreadEndsTheRun) {
    std::atomic<bool> sweeping{false};
    sink.onStep = [&](const FinderReport&) { sweeping = true; };
    std::thread aborter([&] {
        while (!sweeping) std::this_thread::yield();
        eq.requestAbort();
    });
    EXPECT_EQ(eq.runEqualization(), -1);
    aborter.join();
    EXPECT_LT(fake.acquiredAt.size(), 255u);
    EXPECT_TRUE(fake.savedPaths.empty());
}

// Which stages run for which parameters: the stage texts in order ("=N": a value the run measured).
TEST_F(Procedure, StageTextsFollowTheParameters) {
    const std::vector<std::string> fine = {"Fine Tunning Step=0", "Fine Tunning Step=1", "Fine Tunning Step=2",
                                           "Fine Tunning Step=3", "Fine Tunning Step=4", "Fine Tunning Step=5"};
    const std::vector<std::string> end = {"Final loop", "Equalization finished."};
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<std::string> start = {"Started", "Digital test"};
    const std::vector<std::string> sweeps = {"Scan all pixels THRN bit OFF", "Scan all pixels THRN bit ON DAC=40"};
    const std::vector<std::string> thrnDac = {"Optimizing THRN", "THRN Optimization DAC=N"};
    const std::vector<std::string> tuning = {"THRN tunning", "Width after THRN tunning=N"};
    const std::vector<std::string> dacPixel = {"DAC Pixel Optimization DAC=40", "DAC Pixel Optimization DAC=20"};
    const std::vector<std::string> adjusting = {"Adjusting calculation"};
    const std::vector<std::string> optimization = {"Optimization"};
    struct Case {
        const char* name;
        std::function<void(Equalization&)> set;
        std::vector<std::string> texts;
    } cases[] = {
        {"defaults", [](Equalization&) {}, join({start, sweeps, thrnDac, tuning, dacPixel, adjusting, fine, end})},
        {"initialScans false", [](Equalization& e) { e.initialScans = false; },
         join({start, thrnDac, tuning, dacPixel, adjusting, fine, end})},
        {"optimizeSavedMask", [](Equalization& e) { e.optimizeSavedMask = true; },
         join({start, tuning, adjusting, optimization, fine, end})},
        {"optimizeLoadedMask", [](Equalization& e) { e.optimizeLoadedMask = true; },
         join({start, adjusting, optimization, fine, end})},
        {"no THRN or DAC pixel optimisation (the device's THRN DAC 33)",
         [](Equalization& e) {
             e.optimizeTHRN = false;
             e.optimizeDacPixel = false;
         },
         join({start,
               {"Scan all pixels THRN bit OFF", "Scan all pixels THRN bit ON DAC=33"},
               tuning,
               adjusting,
               fine,
               end})},
        {"loopCount 2", [](Equalization& e) { e.loopCount = 2; },
         join({start, sweeps, thrnDac, tuning, dacPixel, adjusting, {fine[0], fine[1]}, end})},
        {"loopCount 0", [](Equalization& e) { e.loopCount = 0; },
         join({start, sweeps, thrnDac, tuning, dacPixel, adjusting, end})},
        {"no fine tuning", [](Equalization& e) { e.fineTunning = false; },
         join({start, sweeps, thrnDac, tuning, dacPixel, adjusting, end})},
    };
    fs::create_directories(kDefaultDir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.dacs[13] = 33;
        Equalization e(0);
        RecordingSink s;
        e.progressSink = &s;
        c.set(e);
        ASSERT_EQ(e.runEqualization(), 0);
        std::vector<std::string> texts = s.stageTexts();
        for (auto& t : texts) {
            for (const char* measured : {"THRN Optimization DAC=", "Width after THRN tunning="}) {
                if (t.rfind(measured, 0) == 0) t = std::string(measured) + "N";
            }
        }
        EXPECT_EQ(texts, c.texts);
    }
}

// The first threshold of the first fine-tuning sweep, the last threshold of the first sweep.
struct SweepStarts {
    std::int32_t fineStart = -1, firstSweepSecondStep = -1;
};

TEST_F(Procedure, ModeAndTargetChooseStepsThrnDacAndSweepStarts) {
    struct Case {
        const char* name;
        std::int32_t acqMode;
        bool fixEqTarget;
        std::int32_t fixEqTargetVal;
        std::int32_t secondStep;  // of the initial sweeps: 508 + step
        const char* thrnText;
        std::int32_t fineStart;  // (10 or 6) x optDacPixel 10 + target
        std::int32_t fineSecond;
    } cases[] = {
        {"single pixel mode", 0, true, 10, 506, "Scan all pixels THRN bit ON DAC=40", 70, 69},
        {"charge summing mode", 1, true, 10, 504, "Scan all pixels THRN bit ON DAC=60", 110, 108},
        {"fixed target 30", 0, true, 30, 506, "Scan all pixels THRN bit ON DAC=40", 90, 89},
        {"measured target (9.99)", 0, false, 30, 506, "Scan all pixels THRN bit ON DAC=40", 69, 68},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Equalization e(0);
        RecordingSink s;
        e.progressSink = &s;
        e.acqMode = c.acqMode;
        e.fixEqTarget = c.fixEqTarget;
        e.fixEqTargetVal = c.fixEqTargetVal;
        e.loopCount = 1;
        std::size_t fineFrom = 0;
        s.onStage = [&](const EqualizationReport& r) {
            if (r.stageText == "Fine Tunning Step=0" && fineFrom == 0) fineFrom = fake.acquiredAt.size();
        };
        fake.acquiredAt.clear();
        ASSERT_EQ(e.runEqualization(), 0);
        EXPECT_EQ(fake.acquiredAt.at(1), c.secondStep);
        const auto texts = s.stageTexts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.thrnText), texts.end());
        ASSERT_GT(fineFrom, 0u);
        EXPECT_EQ(fake.acquiredAt.at(fineFrom), c.fineStart);
        EXPECT_EQ(fake.acquiredAt.at(fineFrom + 1), c.fineSecond);
    }
}

TEST_F(Procedure, ThrnTuningAtTheRoundedUpTargetAndLinesWithoutASolution) {
    // THRN-off edges 10, 8 and a few 12 (the measured target 9.125, rounded up 10); THRN on adds 20 at any THRN
    // DAC and the adjustment moves nothing, so neither the THRN DAC line nor the DAC pixel line has a solution.
    fake.badColumns.clear();
    fake.edgeOf = [](int p, unsigned field, const std::array<std::uint16_t, 25>&) {
        const bool thrn = (field & 16u) == 0;
        int off;
        switch (p % 4) {
            case 0:
                off = 10;
                break;
            case 1:
                off = p % 64 == 1 ? 12 : 8;
                break;
            case 2:
                return thrn ? 16 : -100;  // no THRN-off edge
            default:
                return -100;  // no edge at all
        }
        return thrn ? off + 20 : off;
    };
    eq.fixEqTarget = false;
    eq.loopCount = 1;
    ASSERT_EQ(eq.runEqualization(), 0);
    std::ifstream step5(kDefaultDir / "W7_C4_step5.txt");
    std::vector<std::uint32_t> tuned;
    for (std::uint32_t v; tuned.size() < 8 && step5 >> v;) tuned.push_back(v);
    // 10 = ceil(target) keeps THRN off; 12 too; 8 takes its THRN-on edge; no THRN-off edge takes the THRN-on one,
    // 511 included.
    EXPECT_EQ(tuned, (std::vector<std::uint32_t>{10, 12, 16, 511, 10, 28, 16, 511}));
    const auto texts = sink.stageTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "THRN Optimization DAC=40"), texts.end());  // kept
    EXPECT_EQ(fake.dacs[13], 40);
    EXPECT_EQ(fake.dacs[14], 40);  // equal shifts: the higher DAC pixel value
}

TEST_F(Procedure, TheWidthTextAndAdjStepFollowTheUpperEdge) {
    // Saved edges: all at 300 but 100 at 301, so with maxMaskedPixels 100 upperEdge is 300; the target 250 gives
    // the width 50 and adjStep 50 / 15: an edge of 275 gets floor(7.5) = 7, one of 301 the largest, 15.
    fake.badColumns.clear();
    for (auto& e : fake.edge) e = 301;
    fs::create_directories(kDefaultDir);
    {
        std::ofstream off(kDefaultDir / "W7_C4_noiseThr1_low.txt");
        for (int i = 0; i < kPixels; ++i) off << (i == 0 ? 275 : i <= 100 ? 301 : 300) << '\n';
        std::ofstream on(kDefaultDir / "W7_C4_noiseThr2_low.txt");
        for (int i = 0; i < kPixels; ++i) on << 400 << '\n';
    }
    eq.optimizeSavedMask = true;
    eq.fixEqTargetVal = 250;
    eq.loopCount = 0;
    ASSERT_EQ(eq.runEqualization(), 0);
    const auto texts = sink.stageTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Width after THRN tunning=50"), texts.end());
    const std::string firstAdjustments = inTextMode("7\n15\n15\n");
    EXPECT_EQ(readFile(kDefaultDir / "W7_C4_step6_adjDAC.txt").substr(0, firstAdjustments.size()), firstAdjustments);
    EXPECT_EQ(fake.acquiredAt.front(), 310);  // the final sweep: 6 x optDacPixel 10 + 250
}

// ---- fine tuning and the final loop, on a device whose edges follow the trims --------------------------------

// Trim fields (stored, active-low) for a pixel's starting configuration.
constexpr unsigned trimField(int adjustment, bool thrnOn) {
    return ((static_cast<unsigned>(adjustment) ^ 31u) & 15u) | (thrnOn ? 0u : 16u);
}

class FineTuning : public Procedure {
protected:
    FineTuning() {
        // A loaded configuration: the run only fine tunes, from the trims the device holds, towards the target 10
        // with adjStep = optDacPixel = 10 (sweeps from 70 down by 1, settle distance 3).
        eq.optimizeLoadedMask = true;
        fake.badColumns.clear();
        for (int i = 0; i < kPixels; ++i) setTrim(i, 5, false);
        fake.edgeOf = [this](int p, unsigned field, const std::array<std::uint16_t, 25>&) {
            auto it = rule.find(p);
            return it == rule.end() ? 10 : it->second(static_cast<int>((field ^ 31u) & 15u), (field & 16u) == 0);
        };
        sink.onStage = [this](const EqualizationReport& r) {
            // The first report of step 1 comes after the first pass's upload and before the next sweep.
            if (r.stageText == "Fine Tunning Step=1" && !captured) {
                afterFirstPass = fake.config;
                captured = true;
            }
        };
    }
    void setTrim(int pixel, int adjustment, bool thrnOn) {
        auto& b = fake.config[2 * static_cast<std::size_t>(pixel)];
        b = static_cast<std::uint8_t>((b & 0x07) | (trimField(adjustment, thrnOn) << 3));
    }
    int adjustmentOf(const std::array<std::uint8_t, 131072>& cfg, int pixel) const {
        return pixel::adjustment(cfg.data(), pixel, 0);
    }
    bool thrnOf(const std::array<std::uint8_t, 131072>& cfg, int pixel) const {
        return pixel::thrnOn(cfg.data(), pixel, 0);
    }

    std::map<int, std::function<int(int adjustment, bool thrn)>> rule;  // pixel -> edge; others sit at 10
    std::array<std::uint8_t, 131072> afterFirstPass{};
    bool captured = false;
};

TEST_F(FineTuning, StepsTowardTheTargetWrapAtTheEndsOfTheRangeAndSettleNearIt) {
    struct Case {
        int pixel, adjustment;
        bool thrn;
        int edge;  // whatever the trim; -1: none
        int adjustmentAfter;
        bool thrnAfter;
    } cases[] = {
        {1, 15, true, 40, 0, false},    // too high at the end of the range: THRN off, adjustment 0
        {2, 0, false, 2, 15, true},     // too low at the other end: THRN on, adjustment 15
        {3, 15, false, 40, 15, false},  // nowhere further to go
        {4, 0, true, 2, 0, true},       //
        {5, 5, false, -1, 4, false},    // no edge: stepped like too low
        {6, 5, false, 13, 5, false},    // 3 from ceil(target): settled at this trim
        {7, 5, false, 14, 6, false},    // 4 away: one step
        {8, 5, false, 7, 5, false},     // 3 below: settled
        {9, 5, false, 6, 4, false},     //
    };
    for (const auto& c : cases) {
        setTrim(c.pixel, c.adjustment, c.thrn);
        rule[c.pixel] = [e = c.edge](int, bool) { return e; };
    }
    eq.loopCount = 3;
    ASSERT_EQ(eq.runEqualization(), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixel);
        EXPECT_EQ(adjustmentOf(afterFirstPass, c.pixel), c.adjustmentAfter);
        EXPECT_EQ(thrnOf(afterFirstPass, c.pixel), c.thrnAfter);
    }
    // The fine sweeps start 6 steps of 10 above the target and step by 1.
    EXPECT_EQ(fake.acquiredAt.front(), 70);
    EXPECT_EQ(fake.acquiredAt[1], 69);
    // After the last pass a pixel that never settled holds the best trim seen, the later one on a tie.
    EXPECT_EQ(adjustmentOf(fake.config, 1), 0);
    EXPECT_FALSE(thrnOf(fake.config, 1));
    EXPECT_EQ(adjustmentOf(fake.config, 7), 6);  // 14 at every trim: the later update pass's trim wins the tie
    // statCount1/2 of the last pass: settled pixels, and the others.
    const auto last = std::find_if(sink.stages.rbegin(), sink.stages.rend(),
                                   [](const EqualizationReport& r) { return r.stageText == "Fine Tunning Step=2"; });
    ASSERT_NE(last, sink.stages.rend());
    EXPECT_EQ(last->statCount1 + last->statCount2, kPixels);
    EXPECT_EQ(last->statCount2, 7);  // pixels 1..5, 7, 9 never came within 3
}

TEST_F(FineTuning, ThePixelSettlesAtTheBestTrimItsSweepsFound) {
    // The edge follows the adjustment: 16 - adjustment. From 3 (edge 13, too high by 3 = settle distance) it
    // settles at once; with optDacPixel 8 (distance 2) it walks to 5 (edge 11... then 10) and settles there.
    rule[100] = [](int a, bool) { return 16 - a; };
    setTrim(100, 2, false);  // edge 14: 4 above
    eq.loopCount = 4;
    ASSERT_EQ(eq.runEqualization(), 0);
    EXPECT_EQ(adjustmentOf(afterFirstPass, 100), 3);  // one step
    EXPECT_EQ(adjustmentOf(fake.config, 100), 3);     // then 13 is within 3: settled there
    EXPECT_FALSE(thrnOf(fake.config, 100));
}

TEST_F(FineTuning, LoopCountOneKeepsTheAdjustmentsWithThrnOffAndZeroSkipsFineTuning) {
    setTrim(1, 15, true);
    rule[1] = [](int, bool) { return 40; };
    eq.loopCount = 1;
    ASSERT_EQ(eq.runEqualization(), 0);
    EXPECT_EQ(adjustmentOf(fake.config, 1), 15);
    EXPECT_FALSE(thrnOf(fake.config, 1));
    EXPECT_EQ(adjustmentOf(fake.config, 2), 5);

    Equalization none(0);
    none.optimizeLoadedMask = true;
    none.loopCount = 0;
    none.progressSink = &sink;
    std::copy(fake.config.begin(), fake.config.end(), none.pixelConfig.get());
    setTrim(1, 15, true);
    fake.acquiredAt.clear();
    ASSERT_EQ(none.runEqualization(), 0);
    EXPECT_TRUE(thrnOf(fake.config, 1));     // untouched
    EXPECT_EQ(fake.acquiredAt.front(), 70);  // only the final sweep
    EXPECT_EQ(std::count(fake.acquiredAt.begin(), fake.acquiredAt.end(), 70), 1);
}

TEST_F(FineTuning, ALoadedConfigurationWithoutAStepWidthUsesTheConfiguredOne) {
    // No stage measures adjStep for a loaded configuration; with optDacPixelEnabled false the configured width
    // still stands in, so the sweeps start above the target (6 x 7 + 10) and the settle distance is ceil(7 / 4).
    eq.optDacPixelEnabled = false;
    eq.optDacPixel = 7;
    eq.loopCount = 2;
    rule[5] = [](int, bool) { return 12; };  // 2 above: settles at once
    ASSERT_EQ(eq.runEqualization(), 0);
    EXPECT_EQ(fake.acquiredAt.front(), 52);
    EXPECT_EQ(adjustmentOf(afterFirstPass, 5), 5);
}

TEST_F(FineTuning, BandMaskingMasksBothBoundsAndBudgetMaskingWholeLevels) {
    // Final edges: 10 everywhere but a few; 40 pixels without one (edge 0 counts as none) and three levels of
    // noisy pixels, 30 at 20, 25 at 19 and 10 at 18. The pixels without an edge are masked without using the
    // budget of 100; it takes 30 + 25 + 10, then the single pixels at the two levels below (the band's upper
    // bound and the one under it), and stops at 10.
    eq.loopCount = 0;
    eq.maxMaskedPixels = 100;
    fake.badColumns = {7};
    int next = 1000;
    auto place = [&](int count, int edge, std::vector<int>& out) {
        for (int k = 0; k < count; ++k, ++next) {
            if (next % 256 == 7) ++next;  // not in the bad column
            out.push_back(next);
            rule[next] = [edge](int, bool) { return edge; };
        }
    };
    std::vector<int> none, at20, at19, at18, at9;
    place(40, 0, none);
    place(30, 20, at20);
    place(25, 19, at19);
    place(10, 18, at18);
    place(4000, 9, at9);
    // Mean and spread of the counting pixels (column 7 and the 40 excluded) give the band; put one pixel on each
    // bound. The bounds do not move when those two are added (checked below).
    const int counting = kPixels - 256 - 40;
    auto band = [&](int lowEdge, int highEdge, int extra) {
        double sum = 0, sq = 0;
        auto add = [&](double e, double n) {
            sum += e * n;
            sq += e * e * n;
        };
        add(10, counting - 65 - 4000 - extra);
        add(20, 30);
        add(19, 25);
        add(18, 10);
        add(9, 4000);
        if (extra) {
            add(lowEdge, 1);
            add(highEdge, 1);
        }
        const double m = sum / counting, s = std::sqrt(sq / counting - m * m);
        return std::pair<double, double>{std::floor(m - 3.2 * s), std::ceil(m + 3.2 * s)};
    };
    const std::pair<double, double> bounds0 = band(0, 0, 0);
    const std::pair<double, double> bounds = band(static_cast<int>(bounds0.first), static_cast<int>(bounds0.second), 2);
    const double low0 = bounds0.first, high0 = bounds0.second, low = bounds.first, high = bounds.second;
    ASSERT_EQ(low, low0);
    ASSERT_EQ(high, high0);
    next = 30000;
    const int lowPixel = next++, highPixel = next++, inside = next++;
    rule[lowPixel] = [l = static_cast<int>(low)](int, bool) { return l; };
    rule[highPixel] = [h = static_cast<int>(high)](int, bool) { return h; };
    rule[inside] = [h = static_cast<int>(high)](int, bool) { return h - 1; };
    ASSERT_GT(low, 0);
    ASSERT_LT(high, 18);

    ASSERT_EQ(eq.runEqualization(), 0);
    const auto& fine = fake.savedConfigs[eq.outputPrefix + "_fine.bpc"];
    const auto& fine2 = fake.savedConfigs[eq.outputPrefix + "_fine2.bpc"];
    const auto& raw = fake.savedConfigs[eq.outputPrefix + "_raw.bpc"];
    auto counts = [](const std::array<std::uint8_t, 131072>& cfg, int p) { return (cfg[2 * p] & 1) != 0; };
    EXPECT_FALSE(counts(fine, lowPixel));
    EXPECT_FALSE(counts(fine, highPixel));
    EXPECT_TRUE(counts(fine, inside));
    EXPECT_TRUE(counts(raw, lowPixel));
    EXPECT_FALSE(counts(raw, 7));  // only the excluded pixels are masked in the first one

    int maskedFine2 = 0;
    for (int p = 0; p < kPixels; ++p) maskedFine2 += !counts(fine2, p) && p % 256 != 7;
    EXPECT_EQ(maskedFine2, 40 + 30 + 25 + 10 + 2);
    for (int p : none) EXPECT_FALSE(counts(fine2, p));
    for (int p : at18) EXPECT_FALSE(counts(fine2, p));
    for (int p : at20) EXPECT_FALSE(counts(fine2, p));
    EXPECT_FALSE(counts(fine2, highPixel));
    EXPECT_FALSE(counts(fine2, inside));
    EXPECT_FALSE(counts(fine2, 7 + 256 * 100));
    EXPECT_TRUE(counts(fine2, lowPixel));  // the budget masking undoes the band masking

    // The last report carries the band-masking counts.
    int bandMasked = 256 + 40 + 2 + 65;  // column 7, no edge, both bounds, the three noisy levels above high
    EXPECT_EQ(sink.stages.back().stageText, "Equalization finished.");
    EXPECT_EQ(sink.stages.back().statCount2, bandMasked);
    EXPECT_EQ(sink.stages.back().statCount1, kPixels - bandMasked);
    for (int i = 0; i < kPixels; ++i) ASSERT_TRUE(fake.config[2 * static_cast<std::size_t>(i)] & 1);
}

TEST_F(Procedure, BudgetMaskingTakesLevelsAbove511AndChargesPixelsWithoutAnEdgeOnce) {
    // A final sweep from 6 x 90 + 20 = 560: 40 pixels without an edge, 50 at 530 and 5 at 505 fit the budget
    // of 100 together, level by level from the top. 511 is no level: the pixels without an edge are counted
    // once, when the budget masking starts from them.
    eq.optimizeLoadedMask = true;
    eq.loopCount = 0;
    eq.optDacPixel = 90;
    eq.fixEqTargetVal = 20;
    eq.maxMaskedPixels = 100;
    std::vector<int> none, at530, at505;
    for (int k = 0; k < 40; ++k) none.push_back(1000 + 2 * k);
    for (int k = 0; k < 50; ++k) at530.push_back(2000 + 2 * k);
    for (int k = 0; k < 5; ++k) at505.push_back(3000 + 2 * k);
    for (int p : none) fake.edge[static_cast<std::size_t>(p)] = -1;
    for (int p : at530) fake.edge[static_cast<std::size_t>(p)] = 530;
    for (int p : at505) fake.edge[static_cast<std::size_t>(p)] = 505;

    ASSERT_EQ(eq.runEqualization(), 0);
    ASSERT_EQ(fake.acquiredAt.front(), 560);
    const auto& fine2 = fake.savedConfigs[eq.outputPrefix + "_fine2.bpc"];
    auto maskedOf = [&](const std::vector<int>& pixels) {
        return std::count_if(pixels.begin(), pixels.end(),
                             [&](int p) { return !(fine2[2 * static_cast<std::size_t>(p)] & pixel::kCountEnable); });
    };
    EXPECT_EQ(maskedOf(none), 40);
    EXPECT_EQ(maskedOf(at530), 50);
    EXPECT_EQ(maskedOf(at505), 5);
    int maskedOutsideColumn3 = 0;
    for (int p = 0; p < kPixels; ++p)
        maskedOutsideColumn3 += !(fine2[2 * static_cast<std::size_t>(p)] & pixel::kCountEnable) && p % 256 != 3;
    EXPECT_EQ(maskedOutsideColumn3, 95);
}

TEST_F(Procedure, PixelsAnsweringAtTheTopOfASweepHaveNoEdgeStayOutOfTheStatisticsAndAreMasked) {
    // Healthy pixels at 9..12; 36 hot pixels respond at every threshold, 508 included. In the sweeps from 508 they
    // are marked 512 (no edge crossed), apart from 511 (none found) and from an edge at 506.
    eq.fixEqTarget = false;
    std::vector<int> hot;
    for (int k = 0; k < 36; ++k) hot.push_back(5000 + 97 * k);
    for (int p : hot) fake.edge[static_cast<std::size_t>(p)] = 1000;
    fake.edge[40000] = 506;  // an edge just below the start is an edge
    ASSERT_EQ(eq.runEqualization(), 0);

    const auto step1 = readFile(kDefaultDir / "W7_C4_step1.txt");
    std::istringstream in(step1);
    std::vector<std::uint32_t> edges;
    for (std::uint32_t v; in >> v;) edges.push_back(v);
    ASSERT_EQ(edges.size(), static_cast<std::size_t>(kPixels));
    for (int p : hot) EXPECT_EQ(edges[static_cast<std::size_t>(p)], kAboveSweep);
    EXPECT_EQ(edges[40000], 506u);
    EXPECT_EQ(edges[3], kNoEdge);  // the bad column
    for (const char* list : {"W7_C4_step2.txt", "W7_C4_step3.txt", "W7_C4_step4.txt"}) {
        std::istringstream l(readFile(kDefaultDir / list));
        std::vector<std::uint32_t> v;
        for (std::uint32_t x; l >> x;) v.push_back(x);
        EXPECT_EQ(std::count(v.begin(), v.end(), kAboveSweep), 36) << list;
    }

    // The target (the mean) and the width come from the healthy pixels (and the one at 506): the upper edge, all
    // but the budget of 100 below it, is 11 (the 12s found at 12 lie above), the target their mean.
    double sum = 0;
    int n = 0;
    for (int i = 0; i < kPixels; ++i) {
        const std::uint32_t e = edges[static_cast<std::size_t>(i)];
        if (e >= 1 && e <= 510) sum += e, ++n;
    }
    EXPECT_EQ(n, kPixels - 256 - 36);
    std::string width;
    for (const auto& st : sink.stages)
        if (st.stageText.rfind("Width after THRN tunning=", 0) == 0) width = st.stageText;
    EXPECT_EQ(width, "Width after THRN tunning=" + std::to_string(static_cast<int>(11 - sum / n)));
    EXPECT_EQ(width, "Width after THRN tunning=1");  // the hot pixels at 506 would lift the mean by 0.27: 0

    // The final sweep starts near the target; the hot pixels respond at its first step and are left out of its
    // mean and spread (the healthy pixels' alone), and both masks mask them. The budget of 100 is not spent on
    // them: the pixel at 506 is still masked as the noisiest level.
    const auto& last = sink.stages.back();
    EXPECT_EQ(last.stageText, "Equalization finished.");
    EXPECT_LT(last.rmsThl, 2.0);
    const auto& fine = fake.savedConfigs[eq.outputPrefix + "_fine.bpc"];
    const auto& fine2 = fake.savedConfigs[eq.outputPrefix + "_fine2.bpc"];
    for (int p : hot) {
        EXPECT_FALSE(fine[2 * static_cast<std::size_t>(p)] & 1);
        EXPECT_FALSE(fine2[2 * static_cast<std::size_t>(p)] & 1);
    }
    EXPECT_FALSE(fine2[2 * 40000] & 1);
    EXPECT_EQ(last.statCount2, 256 + 36 + 1);  // band-masked: the bad column, the hot pixels, the one at 506
}

TEST_F(FineTuning, TheBudgetIsSpentOnlyOnPixelsThatWouldOtherwiseCount) {
    // 150 dead pixels (no final edge) and a bad column, masked anyway, leave the budget of 100 whole for the
    // noisiest levels: 30 at 20 and 25 at 19 are masked, 60 at 18 no longer fit.
    eq.loopCount = 0;
    eq.maxMaskedPixels = 100;
    fake.badColumns = {7};
    std::vector<int> dead, at20, at19, at18;
    int next = 1000;
    auto place = [&](int count, int edge, std::vector<int>& out) {
        for (int k = 0; k < count; ++k, ++next) {
            if (next % 256 == 7) ++next;
            out.push_back(next);
            rule[next] = [edge](int, bool) { return edge; };
        }
    };
    place(150, 0, dead);
    place(30, 20, at20);
    place(25, 19, at19);
    place(60, 18, at18);
    ASSERT_EQ(eq.runEqualization(), 0);
    const auto& fine2 = fake.savedConfigs[eq.outputPrefix + "_fine2.bpc"];
    auto masked = [&](const std::vector<int>& pixels) {
        return std::count_if(pixels.begin(), pixels.end(),
                             [&](int p) { return !(fine2[2 * static_cast<std::size_t>(p)] & pixel::kCountEnable); });
    };
    EXPECT_EQ(masked(dead), 150);
    EXPECT_EQ(masked(at20), 30);
    EXPECT_EQ(masked(at19), 25);
    EXPECT_EQ(masked(at18), 0);
    int maskedOutside = 0, maskedColumn = 0;
    for (int p = 0; p < kPixels; ++p) {
        const bool m = !(fine2[2 * static_cast<std::size_t>(p)] & pixel::kCountEnable);
        (p % 256 == 7 ? maskedColumn : maskedOutside) += m;
    }
    EXPECT_EQ(maskedColumn, 256);
    EXPECT_EQ(maskedOutside, 150 + 55);
}

TEST_F(Procedure, TheSquaredSpacingOfChargeSummingPulseSweepsSaturates) {
    // Test-pulse sweeps in charge summing mode square the spacing; 65535 squared passes the int32 range and
    // saturates there: still one pixel per sub-grid, not a spacing that wrapped round to the whole matrix.
    eq.optimizeLoadedMask = true;
    eq.useTP = true;
    eq.acqMode = 1;
    eq.spacing = 65535;
    eq.loopCount = 1;
    sink.onStep = [&](const FinderReport&) { eq.requestAbort(); };
    EXPECT_EQ(eq.runEqualization(), -1);  // aborted in the first fine sweep
    ASSERT_GE(sink.steps.size(), 2u);
    EXPECT_EQ(sink.steps.front().subGrid, 1);
    EXPECT_EQ(sink.steps.front().active, 1);  // pixel (0, 0) alone
    EXPECT_EQ(sink.steps.back().subGrid, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(sink.steps.back().percent, 100);
}

TEST_F(Procedure, FailuresOfTheLaterStagesTakeTheFailurePathWithTheirMessage) {
    // Count the uploads of a short run (a loaded configuration, two fine-tuning steps), then fail each of the
    // later ones and each of the three saves.
    auto shortRun = [](Equalization& e) {
        e.progressSink = nullptr;
        e.optimizeLoadedMask = true;
        e.loopCount = 2;
    };
    {
        Equalization e(0);
        shortRun(e);
        ASSERT_EQ(e.runEqualization(), 0);
    }
    const int uploads = fake.count("setPixelConfig");
    struct Case {
        const char* operation;
        int fromEnd;  // 0: the last call of the run
        const char* message;
        std::size_t saved;
    } cases[] = {
        {"setPixelConfig", 0, "Error settings PixCfg", 3},  // every pixel counting again
        {"setPixelConfig", 1, "Error settings PixCfg", 2},  // budget masking
        {"setPixelConfig", 2, "Error settings PixCfg", 1},  // band masking
        {"setPixelConfig", 3, "Error settings PixCfg", 0},  // after the final sweep
        {"setPixelConfig", 5, "Error settings PixCfg", 0},  // the last fine-tuning pass
        {"savePixelConfig", 2, "Error saving PixCfg", 0},  {"savePixelConfig", 1, "Error saving PixCfg", 1},
        {"savePixelConfig", 0, "Error saving PixCfg", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.fromEnd));
        Equalization e(0);
        shortRun(e);
        e.thresholdSelect = 1;
        fake.logs.clear();
        fake.savedPaths.clear();
        const int total = std::string(c.operation) == "setPixelConfig" ? uploads : 3;
        fake.failAt(c.operation, total - c.fromEnd, false);
        EXPECT_EQ(e.runEqualization(), -1);
        EXPECT_EQ(fake.logs, std::vector<std::string>{std::string("TrimLib|\"") + c.message + "\""});
        EXPECT_EQ(fake.savedPaths.size(), c.saved);
        EXPECT_EQ(e.thresholdSelect, 1);  // the device is reset, the choice kept
        EXPECT_EQ(fake.readoutSettings.back().operationMode, 0);
        EXPECT_EQ(fake.readoutSettings.back().thresholdSelect, 0);
    }

    // setDacs of the THRN probe, of both DAC pixel sweeps and of the chosen DAC pixel value.
    struct DacCase {
        const char* name;
        std::function<bool(const std::uint16_t*)> when;
    } dacCases[] = {
        {"THRN probe", [](const std::uint16_t* d) { return d[13] == 50; }},
        {"DAC pixel 40", [](const std::uint16_t* d) { return d[14] == 40; }},
        {"DAC pixel 20", [](const std::uint16_t* d) { return d[14] == 20; }},
    };
    for (const auto& c : dacCases) {
        SCOPED_TRACE(c.name);
        fake.dacs[14] = 0;
        Equalization e(0);
        e.progressSink = nullptr;
        e.thresholdSelect = 1;
        fake.logs.clear();
        fake.failDacsIf = c.when;
        EXPECT_EQ(e.runEqualization(), -1);
        EXPECT_EQ(fake.logs, std::vector<std::string>{"TrimLib|\"Error setting DACs\""});
        EXPECT_EQ(e.thresholdSelect, 1);  // the device is reset, the choice kept
        EXPECT_EQ(fake.readoutSettings.back().thresholdSelect, 0);
    }
}

TEST(Bias, WritesTheItemNamedHV) {
    FakeHost fake;
    setHostTable(fake.table());
    EXPECT_EQ(setBias(0, 55.5), 0);
    EXPECT_EQ(fake.hvIndexWritten, 1);
    EXPECT_EQ(fake.hv, 55.5);

    fake.hwItems = {"hv", "Temperature"};  // the name is matched exactly
    EXPECT_EQ(setBias(0, 10.0), -1);
    EXPECT_EQ(fake.hvIndexWritten, -1);

    fake.hwItems = {"HV"};
    fake.failAt("getHwItemCount", 1, false);
    fake.hvIndexWritten = -2;
    EXPECT_EQ(setBias(0, 10.0), -1);
    EXPECT_EQ(fake.hvIndexWritten, -2);
    setHostTable(nullptr);
}

}  // namespace
}  // namespace trimlib
