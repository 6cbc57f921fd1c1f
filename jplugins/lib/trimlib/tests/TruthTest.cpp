// A whole default equalization of the simulated detector, judged by the model's ground truth.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "EqualizationQuality.h"
#include "TestSupport.h"
#include "jplugins/lib/trimlib/Equalization.h"
#include "jplugins/lib/trimlib/HostLink.h"
#include "jplugins/lib/trimlib/OutputFiles.h"
#include "sim/SimHost.h"

namespace trimlib {
namespace {

namespace fs = std::filesystem;

TEST(Truth, ADefaultEqualizationBringsTheTrueEdgesToTheTarget) {
    test::TempCwd cwd;
    sim::SimHost host(sim::detectorHostOptions(1, 20261216));
    setHostTable(host.table());
    test::RecordingSink sink;
    Equalization eq(0);
    eq.progressSink = &sink;
    ASSERT_EQ(eq.runEqualization(), 0);
    setHostTable(nullptr);

    const auto truth = host.truth(0);
    ASSERT_TRUE(truth);
    const auto mask = sim::detector::readPixelConfigFile(eq.outputPrefix + "_fine2.bpc");
    ASSERT_TRUE(mask);
    const test::EqualizationQuality q = test::measureQuality(*truth, *mask);
    std::printf("before: mean %.3f rms %.3f; after: mean %.3f rms %.3f; oracle rms %.3f; masked %d + %d bad\n",
                q.meanBefore, q.rmsBefore, q.meanAfter, q.rmsAfter, q.rmsOracle, q.maskedGood, q.badColumnPixels);
    std::printf("THRN DAC %d, DAC pixel %d, final sweep mean %.3f rms %.3f, band %d/%d\n", truth->dacs()[13],
                truth->dacs()[14], eq.meanThl, eq.rmsThl, eq.statCount1, eq.statCount2);

    EXPECT_LT(q.rmsAfter * 4, q.rmsBefore);  // the spread falls by a large factor
    // A sweep marks a pixel at the first threshold at or below its true edge, so the edges found at the target
    // are the true edges from target to target + 1.
    EXPECT_NEAR(q.meanAfter, eq.fixEqTargetVal + 0.5, 1.0);  // on the target within a unit
    EXPECT_LE(q.maskedGood, eq.maxMaskedPixels);             // the budget holds
    EXPECT_GT(q.counting, 65536 - eq.maxMaskedPixels - q.badColumnPixels - 1);
    EXPECT_LT(q.rmsAfter, 2.5 * q.rmsOracle);  // near what the 32 trims allow
}

// On a chip whose THRN-off edges spread about 6 units and whose trim steps differ by 10 % from pixel to pixel, the
// adjusting calculation misses, so the fine tuning has to change trims; the band masking then leaves only pixels
// inside its band counting, and the true edges end far closer together than they started. (The budget masking of
// "_fine2.bpc" undoes the band masking and treats only the highest levels: pixels below the band count there again,
// as the procedure has it.)
TEST(Truth, OnAWideSpreadChipTheFineTuningActsAndOnlyPixelsInTheBandStayCounting) {
    test::TempCwd cwd;
    sim::SimHost host(sim::detectorHostOptions(1, 20261216));
    ASSERT_EQ(host.setDetectorPreset(0, "wide"), 0);
    setHostTable(host.table());
    Equalization eq(0);
    test::RecordingSink sink;
    std::vector<std::uint8_t> fineStart;  // the configuration when the fine tuning starts
    sink.onStage = [&](const EqualizationReport& r) {
        if (fineStart.empty() && r.stageText == "Fine Tunning Step=0")
            fineStart.assign(eq.pixelConfig.get(), eq.pixelConfig.get() + kPixelConfigBytes);
    };
    eq.progressSink = &sink;
    ASSERT_EQ(eq.runEqualization(), 0);
    setHostTable(nullptr);

    const auto truth = host.truth(0);
    ASSERT_TRUE(truth);
    ASSERT_FALSE(fineStart.empty());
    const int changed = test::trimsChanged(*truth, fineStart.data(), truth->config().data());
    EXPECT_GT(changed, 1000) << "trims the fine tuning changed";

    // The band masking ("_fine.bpc") leaves counting only pixels whose final edge, as the run wrote it, lies inside
    // the band, and whose true edge does too (a sweep finds a pixel within a step below its true edge).
    std::vector<std::uint32_t> finalEdges(kPixels);
    ASSERT_TRUE(readListFile(finalEdges.data(), "%s_final_scan.txt", eq.outputPrefix.c_str()));
    const test::Band band = test::finalBand(eq.meanThl, eq.rmsThl);
    const auto bandMask = sim::detector::readPixelConfigFile(eq.outputPrefix + "_fine.bpc");
    ASSERT_TRUE(bandMask);
    int counting = 0;
    for (int i = 0; i < kPixels; ++i) {
        if (((*bandMask)[2 * static_cast<std::size_t>(i)] & sim::detector::kCountEnable) == 0) continue;
        ++counting;
        const std::uint32_t found = finalEdges[static_cast<std::size_t>(i)];
        ASSERT_TRUE(band.holds(found)) << "pixel " << i << " counts with final edge " << found << " outside "
                                       << band.lower << ".." << band.upper;
        const double edge = truth->edge(i);
        ASSERT_TRUE(edge > band.lower && edge < band.upper + 1) << "pixel " << i << " true edge " << edge;
    }
    EXPECT_GT(counting, kPixels - 1000);

    const auto mask = sim::detector::readPixelConfigFile(eq.outputPrefix + "_fine2.bpc");
    const test::EqualizationQuality q = test::measureQuality(*truth, *mask);
    std::printf("wide: before rms %.3f, after rms %.3f mean %.3f, oracle rms %.3f; %d trims changed by fine tuning\n",
                q.rmsBefore, q.rmsAfter, q.meanAfter, q.rmsOracle, changed);
    EXPECT_GT(q.rmsBefore, 5.5);
    EXPECT_LT(q.rmsAfter * 4, q.rmsBefore);
}

// With refinement passes the trims go the rest of the way: on the wide-spread chip, whose fine tuning stops far
// short of what its trims allow, the true edges of the counting pixels end near the oracle (each pixel's best of its
// 32 trims). The band and both masks come from the refined trims: every pixel counting in "_fine.bpc" has its true
// edge inside the band the run reported, and the saved trims are the device's.
TEST(Truth, RefinementPassesBringAWideSpreadChipNearWhatItsTrimsAllow) {
    test::TempCwd cwd;
    sim::SimHost host(sim::detectorHostOptions(1, 20261216));
    ASSERT_EQ(host.setDetectorPreset(0, "wide"), 0);
    setHostTable(host.table());
    Equalization eq(0);
    test::RecordingSink sink;
    eq.progressSink = &sink;
    eq.refinePasses = 3;
    ASSERT_EQ(eq.runEqualization(), 0);
    setHostTable(nullptr);

    const auto texts = sink.stageTexts();
    const auto finalLoop = std::find(texts.begin(), texts.end(), "Final loop");
    ASSERT_NE(finalLoop, texts.end());
    ASSERT_GE(texts.end() - finalLoop, 3);
    EXPECT_EQ(finalLoop[1], "Refinement pass 1");
    EXPECT_EQ(texts.back(), "Equalization finished.");
    for (const char* suffix : {"_refine1_edges.txt", "_refine1_adj.txt", "_refined_scan.txt"})
        EXPECT_TRUE(fs::exists(eq.outputPrefix + suffix)) << suffix;

    const auto truth = host.truth(0);
    const auto bandMask = sim::detector::readPixelConfigFile(eq.outputPrefix + "_fine.bpc");
    const auto mask = sim::detector::readPixelConfigFile(eq.outputPrefix + "_fine2.bpc");
    ASSERT_TRUE(truth && bandMask && mask);
    const test::EqualizationQuality q = test::measureQuality(*truth, *mask);
    std::printf("wide, refined: after rms %.3f mean %.3f, oracle rms %.3f (%.2f)\n", q.rmsAfter, q.meanAfter,
                q.rmsOracle, q.rmsAfter / q.rmsOracle);
    EXPECT_LT(q.rmsAfter, 1.2 * q.rmsOracle);  // the study: 1.03; the written procedure: 2.54
    EXPECT_NEAR(q.meanAfter, eq.fixEqTargetVal + 0.5, 0.25);

    // The band lies around the located edges; they are known to a few hundredths of a unit.
    const test::Band band = test::refinedBand(eq.meanThl, eq.rmsThl);
    int counting = 0;
    for (int i = 0; i < kPixels; ++i) {
        const auto b = 2 * static_cast<std::size_t>(i);
        EXPECT_EQ((*bandMask)[b] & 0xF8, truth->config()[b] & 0xF8) << "pixel " << i << ": other trims saved";
        if (((*bandMask)[b] & sim::detector::kCountEnable) == 0) continue;
        ++counting;
        const double edge = truth->edge(i);
        ASSERT_TRUE(edge > band.lower - 0.15 && edge < band.upper + 0.15)
            << "pixel " << i << " counts with true edge " << edge << " outside " << band.lower << ".." << band.upper;
    }
    EXPECT_GT(counting, kPixels - 1500);
}

// A host call that fails inside a refinement pass ends the run with -1, logs what failed, and saves no mask.
TEST(Truth, AFailedCallInARefinementPassEndsTheRunAndNamesIt) {
    struct Case {
        const char* operation;
        const char* message;
    };
    for (const Case c : {Case{"performAcquisition", "Error performing acquisition"},
                         Case{"setPixelConfig", "Error settings PixCfg"}, Case{"getFrame", "Error getting frame"}}) {
        SCOPED_TRACE(c.operation);
        test::TempCwd cwd;
        sim::SimHost host(sim::detectorHostOptions(1, 20261216));
        setHostTable(host.table());
        Equalization eq(0);
        test::RecordingSink sink;
        eq.loopCount = 1;
        eq.refinePasses = 2;
        // Armed when the first pass begins: the next call of the operation is the pass's and fails.
        bool armed = false;
        sink.onStage = [&](const EqualizationReport& r) {
            if (armed || r.stageText != "Refinement pass 1") return;
            host.failNth(c.operation, 1);
            armed = true;
        };
        eq.progressSink = &sink;
        EXPECT_EQ(eq.runEqualization(), -1);
        setHostTable(nullptr);
        EXPECT_EQ(sink.stageTexts().back(), "Refinement pass 1");
        std::vector<std::string> logs;
        for (const auto& e : host.journal())
            if (e.line().rfind("log ", 0) == 0) logs.push_back(e.line());
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_NE(logs[0].find(c.message), std::string::npos) << logs[0];
        EXPECT_FALSE(fs::exists(eq.outputPrefix + "_fine.bpc"));
        EXPECT_FALSE(fs::exists(eq.outputPrefix + "_raw.bpc"));
    }
}

}  // namespace
}  // namespace trimlib
