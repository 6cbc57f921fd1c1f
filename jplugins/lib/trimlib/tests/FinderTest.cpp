// The threshold finder against a detector whose pixels respond by rule (FakeHost).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "FakeHost.h"
#include "TestSupport.h"
#include "jplugins/lib/trimlib/Equalization.h"
#include "jplugins/lib/trimlib/HostLink.h"
#include "jplugins/lib/trimlib/PixelConfig.h"

namespace trimlib {
namespace {

using test::FakeHost;
using test::RecordingSink;

class Finder : public ::testing::Test {
protected:
    Finder() {
        setHostTable(fake.table());
        std::copy(fake.config.begin(), fake.config.end(), eq.pixelConfig.get());
        eq.progressSink = &sink;
    }
    ~Finder() override { setHostTable(nullptr); }

    std::int32_t sweep(std::int32_t start, std::int32_t end, std::int32_t step, std::int32_t spacing) {
        return eq.findThresholds(edges.data(), start, end, step, spacing);
    }

    FakeHost fake;
    Equalization eq{0};
    RecordingSink sink;
    EdgeMap edges = EdgeMap(kPixels, 0);
};

TEST_F(Finder, EachPixelGetsTheFirstThresholdBelowStartAtWhichItResponded) {
    struct Case {
        int pixel, edge;
        std::uint32_t expected;
    } cases[] = {
        {0, 600, 506},  // responds already at start: the edge is the second step
        {1, 508, 506},  //
        {2, 507, 506},  //
        {3, 101, 100},  // the next even threshold at or below
        {4, 100, 100},  //
        {5, 2, 2},      //
        {6, 1, 511},    // first met at the last threshold (0): none
        {7, 0, 511},    //
        {8, -1, 511},   // never responds
    };
    for (const auto& c : cases) fake.edge[static_cast<std::size_t>(c.pixel)] = c.edge;
    for (int i = 9; i < kPixels; ++i) fake.edge[static_cast<std::size_t>(i)] = i % 400 + 20;

    ASSERT_EQ(sweep(508, 0, -2, 1), 0);
    for (const auto& c : cases) EXPECT_EQ(edges[static_cast<std::size_t>(c.pixel)], c.expected) << c.pixel;
    for (int i = 9; i < kPixels; ++i) {
        const int e = i % 400 + 20;
        ASSERT_EQ(edges[static_cast<std::size_t>(i)], static_cast<std::uint32_t>(e - e % 2)) << i;
    }
    EXPECT_EQ(fake.acquiredAt.size(), 255u);
    EXPECT_EQ(fake.acquiredAt.front(), 508);
    EXPECT_EQ(fake.acquiredAt.back(), 0);
    EXPECT_EQ(eq.dacs[0], 0);  // the last threshold swept
    EXPECT_EQ(fake.pixelConfigUploads, 1);
    // Every pixel counts again in the image afterwards.
    for (int i = 0; i < kPixels; ++i) ASSERT_TRUE(eq.pixelConfig[2 * i] & pixel::kCountEnable);
}

TEST_F(Finder, ASweepFromAbove511TakesEveryThresholdButTheNoEdgeMarkAsAnEdge) {
    // A fine sweep starts at 6 or 10 steps of the DAC pixel value above the target, which can pass 511. A
    // response at 511 (the mark of "no edge") leaves the pixel pending: it gets the next step's threshold.
    struct Case {
        std::int32_t step;
        int edge;
        std::uint32_t expected;
    } cases[] = {
        {-2, 520, 509},  // responds from the start on: 513 records nothing, 511 is no edge
        {-2, 511, 509},  //
        {-2, 510, 509},  //
        {-1, 520, 512},  // an edge above 511 is recorded like any other
        {-1, 511, 510},  //
        {-4, 520, 509},  // 513, then 509
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.step) + " " + std::to_string(c.edge));
        std::fill(fake.edge.begin(), fake.edge.end(), c.edge);
        ASSERT_EQ(sweep(513, 0, c.step, 1), 0);
        EXPECT_EQ(std::count(edges.begin(), edges.end(), c.expected), kPixels);
    }
    // In test-pulse mode, too.
    eq.useTP = true;
    std::fill(fake.edge.begin(), fake.edge.end(), 520);
    ASSERT_EQ(sweep(513, 0, -2, 1), 0);
    EXPECT_EQ(std::count(edges.begin(), edges.end(), 509u), kPixels);
}

TEST_F(Finder, NoiseCriterionIsStrictlyAboveTheLevel) {
    std::fill(fake.edge.begin(), fake.edge.end(), 50);
    fake.hits = 10;
    ASSERT_EQ(sweep(100, 0, -2, 1), 0);
    EXPECT_EQ(std::count(edges.begin(), edges.end(), 511u), kPixels);
    fake.hits = 11;
    ASSERT_EQ(sweep(100, 0, -2, 1), 0);
    EXPECT_EQ(std::count(edges.begin(), edges.end(), 50u), kPixels);
}

TEST_F(Finder, TestPulseModeNeedsHalfTheCountRoundedDown) {
    std::fill(fake.edge.begin(), fake.edge.end(), 40);
    eq.useTP = true;
    struct Case {
        std::int32_t tpCount;
        std::uint32_t pulseHits;
        bool found;
    } cases[] = {{1000, 500, true}, {1000, 499, false}, {999, 499, true}, {999, 498, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tpCount);
        eq.tpCount = c.tpCount;
        fake.pulseHits = c.pulseHits;
        ASSERT_EQ(sweep(60, 0, -2, 1), 0);
        EXPECT_EQ(edges[1234], c.found ? 40u : 511u);
    }
    EXPECT_EQ(fake.count("performAcquisition"), 0);
    // Pulses were on for the swept pixels.
    EXPECT_EQ(fake.config[2 * 1234] & pixel::kTestPulseOff, 0);
}

TEST_F(Finder, SubGridsAreSweptInTurnAndNumberedInTheReports) {
    for (int i = 0; i < kPixels; ++i) fake.edge[static_cast<std::size_t>(i)] = 30 + (i % 7);
    ASSERT_EQ(sweep(40, 0, -2, 2), 0);
    for (int i = 0; i < kPixels; ++i) {
        const int e = 30 + (i % 7);
        ASSERT_EQ(edges[static_cast<std::size_t>(i)], static_cast<std::uint32_t>(e - e % 2)) << i;
    }
    EXPECT_EQ(fake.pixelConfigUploads, 4);
    EXPECT_EQ(fake.acquiredAt.size(), 4u * 21u);
    std::vector<int> order;
    for (const auto& s : sink.steps)
        if (order.empty() || order.back() != s.subGrid) order.push_back(s.subGrid);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    // Two reports per step, then the final one.
    ASSERT_EQ(sink.steps.size(), 2u * 84u + 1u);
    const auto& last = sink.steps.back();
    EXPECT_EQ(last.subGrid, 4);
    EXPECT_EQ(last.threshold, 0);
    EXPECT_EQ(last.percent, 100);
    // Sub-grid 1 holds 16,384 pixels; its first report comes before any edge is found.
    EXPECT_EQ(sink.steps.front().active, 16384);
    EXPECT_EQ(sink.steps.front().percent, 0);
    // percent = t x (start - thr - end) x 99 / ((start - end) x spacing^2), truncated.
    const auto& mid = sink.steps[2 * 21 + 2 * 10];  // sub-grid 2, thr 20
    EXPECT_EQ(mid.subGrid, 2);
    EXPECT_EQ(mid.threshold, 20);
    EXPECT_EQ(mid.percent, static_cast<int>(2 * 20 * 99.0 / 160.0));
}

TEST_F(Finder, MaskedPixelsAndBadColumnsKeep511AndStayMasked) {
    std::fill(fake.edge.begin(), fake.edge.end(), 100);
    eq.badColumns[17] = 1;
    for (int r = 0; r < 256; ++r) eq.pixelConfig[2 * (r * 256 + 17)] &= ~pixel::kCountEnable;
    eq.pixelConfig[2 * 5000] &= ~pixel::kCountEnable;
    // A bad column's counts are ignored even when the device delivers them.
    fake.config[2 * (3 * 256 + 17)] |= pixel::kCountEnable;
    ASSERT_EQ(sweep(120, 0, -2, 1), 0);
    for (int r = 0; r < 256; ++r) {
        EXPECT_EQ(edges[static_cast<std::size_t>(r * 256 + 17)], 511u);
        EXPECT_FALSE(eq.pixelConfig[2 * (r * 256 + 17)] & pixel::kCountEnable);
    }
    EXPECT_EQ(edges[5000], 511u);
    EXPECT_FALSE(eq.pixelConfig[2 * 5000] & pixel::kCountEnable);
    EXPECT_EQ(edges[5001], 100u);
    EXPECT_EQ(std::count(edges.begin(), edges.end(), 100u), kPixels - 257);
    EXPECT_EQ(sink.steps.front().active, kPixels - 257);
}

TEST_F(Finder, ChargeSummingModeUploadsTheMaskWhenMoreThan4096PixelsStopped) {
    // 5,000 pixels find their edge at 100, the rest at 48: two uploads besides the sub-grid's own.
    for (int i = 0; i < kPixels; ++i) fake.edge[static_cast<std::size_t>(i)] = i < 5000 ? 100 : 50;
    eq.acqMode = 1;
    ASSERT_EQ(sweep(508, 0, -4, 1), 0);
    EXPECT_EQ(fake.pixelConfigUploads, 3);
    EXPECT_EQ(edges[0], 100u);
    EXPECT_EQ(edges[6000], 48u);

    // In single pixel mode the newly masked pixels are not sent during the sweep.
    eq.acqMode = 0;
    fake.pixelConfigUploads = 0;
    ASSERT_EQ(sweep(508, 0, -4, 1), 0);
    EXPECT_EQ(fake.pixelConfigUploads, 1);
}

TEST_F(Finder, AnAbortLetsTheStepFinishEndsTheSweepAndStillRestoresTheImage) {
    std::fill(fake.edge.begin(), fake.edge.end(), 250);
    for (int i = 0; i < 100; ++i) fake.edge[static_cast<std::size_t>(i)] = 400;
    sink.onStep = [&](const FinderReport& r) {
        if (r.threshold == 300) eq.requestAbort();
    };
    ASSERT_EQ(sweep(508, 0, -2, 2), 0);
    EXPECT_TRUE(eq.abortRequested.load());
    EXPECT_EQ(fake.acquiredAt.back(), 300);
    EXPECT_EQ(fake.pixelConfigUploads, 1);  // no further sub-grid
    EXPECT_EQ(edges[0], 400u);              // sub-grid 1 (row 0, column 0)
    EXPECT_EQ(edges[2], 400u);
    EXPECT_EQ(edges[1], 511u);  // sub-grid 2 never swept
    EXPECT_EQ(sink.steps.back().percent, 100);
    EXPECT_EQ(sink.steps.back().subGrid, 4);
    for (int i = 0; i < kPixels; ++i) ASSERT_TRUE(eq.pixelConfig[2 * i] & pixel::kCountEnable);
}

TEST_F(Finder, HostFailuresAreLoggedAndResetTheDeviceToTheLowThresholdInSinglePixelMode) {
    struct Case {
        const char* operation;
        bool useTP;
        const char* message;
    } cases[] = {
        {"setPixelConfig", false, "\"Error settings PixCfg\""},
        {"setDacs", false, "\"Error settings DACs\""},
        {"performAcquisition", false, "\"Error performing acquisition\""},
        {"performTestPulseAcquisition", true, "\"Error performing TP acquisition\""},
        {"getFrame", false, "\"Error getting frame\""},
    };
    std::fill(fake.edge.begin(), fake.edge.end(), 30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        eq.thresholdSelect = 1;
        eq.acqMode = 1;
        eq.useTP = c.useTP;
        fake.logs.clear();
        // setDacs also serves the analog tuning (results ignored there): fail the sweep's own calls.
        const int skip = std::string(c.operation) == "setDacs" ? 18 : 0;
        fake.failAt(c.operation, skip + 1);
        EXPECT_EQ(sweep(40, 0, -2, 1), -1);
        fake.failAt(c.operation, 1'000'000);
        EXPECT_EQ(fake.logs, std::vector<std::string>{std::string("TrimLib|") + c.message});
        EXPECT_EQ(eq.thresholdSelect, 1);  // the device is reset, the choice kept
        EXPECT_EQ(eq.acqMode, 1);
        ASSERT_FALSE(fake.readoutSettings.empty());
        EXPECT_EQ(fake.readoutSettings.back().operationMode, 0);
        EXPECT_EQ(fake.readoutSettings.back().thresholdSelect, 0);
    }
}

TEST_F(Finder, AFailedSweepKeepsTheEdgesFoundSoFar) {
    for (int i = 0; i < kPixels; ++i) fake.edge[static_cast<std::size_t>(i)] = i < 1000 ? 450 : 100;
    fake.failAt("getFrame", 40);  // the 40th frame: threshold 430
    EXPECT_EQ(sweep(508, 0, -2, 1), -1);
    EXPECT_EQ(edges[0], 450u);
    EXPECT_EQ(edges[5000], 511u);
}

TEST_F(Finder, ReadoutSettingsFollowModeCounterAndThreshold) {
    eq.acqMode = 1;
    eq.counter = 1;
    eq.thresholdSelect = 1;
    eq.sendReadoutSettings();
    ASSERT_EQ(fake.readoutSettings.size(), 1u);
    const std::uint8_t* raw = reinterpret_cast<const std::uint8_t*>(&fake.readoutSettings[0]);
    std::int32_t words[12];
    std::memcpy(words, raw, 48);
    EXPECT_EQ(words[0], 3);
    EXPECT_EQ(words[1], 2);
    EXPECT_EQ(words[4], 1);
    EXPECT_EQ(words[10], 1);
    for (int i : {2, 3, 5, 6, 7, 8, 9, 11}) EXPECT_EQ(words[i], 0) << i;
    eq.acqMode = 2;  // any mode but 0 is charge summing
    eq.counter = 2;  // only 1 selects the counter
    eq.thresholdSelect = 0;
    eq.sendReadoutSettings();
    EXPECT_EQ(fake.readoutSettings[1].operationMode, 3);
    EXPECT_EQ(fake.readoutSettings[1].counter, 0);
    EXPECT_EQ(fake.readoutSettings[1].thresholdSelect, 0);
}

TEST_F(Finder, TheHighThresholdIsSweptOnDac1) {
    std::fill(fake.edge.begin(), fake.edge.end(), 20);
    eq.thresholdSelect = 1;
    eq.dacs[0] = 77;
    ASSERT_EQ(sweep(30, 0, -2, 1), 0);
    EXPECT_EQ(eq.dacs[0], 77);
    EXPECT_EQ(eq.dacs[1], 0);
    EXPECT_EQ(edges[9], 20u);
}

// Sensed levels of the fake: DACs 19 and 21 read code x 0.004, DAC 22 reads its analog setting.
TEST_F(Finder, TuneDacToLevelBisectsTheCodesAndKeepsTheBest) {
    double level = 0.8105;
    eq.tuneDacToLevel(21, level, 256);
    std::vector<int> codes;
    for (const auto& d : fake.dacWrites) codes.push_back(d[21]);
    EXPECT_EQ(codes, (std::vector<int>{128, 192, 224, 208, 200, 204, 202, 203}));
    EXPECT_DOUBLE_EQ(level, 203 * 0.004);

    // No measurement within 0.5 of the level: the DAC ends at code 0.
    fake.dacWrites.clear();
    level = 5.0;
    eq.tuneDacToLevel(19, level, 256);
    codes.clear();
    for (const auto& d : fake.dacWrites) codes.push_back(d[19]);
    EXPECT_EQ(codes, (std::vector<int>{128, 192, 224, 240, 248, 252, 254, 255, 0}));
    EXPECT_EQ(eq.dacs[19], 0);
    EXPECT_DOUBLE_EQ(level, 255 * 0.004);
}

TEST_F(Finder, TuneDacAnalogMakesTenBisectionPassesBelowTheLimit) {
    double level = 0.65;
    eq.tuneDacAnalog(22, level, 1.5, 1.5);
    ASSERT_EQ(fake.analogWrites.size(), 11u);
    EXPECT_EQ(fake.analogWrites[0], 0.75);
    EXPECT_EQ(fake.analogWrites[1], 0.375);
    EXPECT_NEAR(level, 0.65, 0.0015);
    EXPECT_EQ(level, fake.analogWrites.back());

    // Upward moves stop short of the limit.
    fake.analogWrites.clear();
    level = 2.0;
    eq.tuneDacAnalog(22, level, 1.5, 1.5);
    EXPECT_LT(*std::max_element(fake.analogWrites.begin(), fake.analogWrites.end()), 1.5);
    EXPECT_EQ(fake.analogWrites.size(), 11u);
}

TEST_F(Finder, EverySweepTunesTheAnalogDacsFirstAndAimsAtTheAchievedLevels) {
    std::fill(fake.edge.begin(), fake.edge.end(), 5);
    ASSERT_EQ(sweep(10, 0, -2, 1), 0);
    EXPECT_NEAR(eq.dac22Level, 0.65, 0.0015);
    // The DACs end at the best codes (0.8 and 0.52 exactly); the levels hold the last values sensed, one code
    // above, after which the best codes were restored.
    EXPECT_EQ(fake.dacs[21], 200);
    EXPECT_EQ(fake.dacs[19], 130);
    EXPECT_DOUBLE_EQ(eq.dac21Level, 201 * 0.004);
    EXPECT_DOUBLE_EQ(eq.dac19Level, 131 * 0.004);
    // DAC 22's image entry is untouched: it is set by level only.
    EXPECT_EQ(eq.dacs[22], 0);
    const auto first = std::find(fake.calls.begin(), fake.calls.end(), "setPixelConfig");
    EXPECT_EQ(std::count(fake.calls.begin(), first, "setDacAnalog"), 11);
}

}  // namespace
}  // namespace trimlib
