// A whole default equalization of the simulated detector, judged by the model's ground truth.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "EqualizationQuality.h"
#include "TestSupport.h"
#include "jplugins/lib/trimlib/Equalization.h"
#include "jplugins/lib/trimlib/HostLink.h"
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

}  // namespace
}  // namespace trimlib
