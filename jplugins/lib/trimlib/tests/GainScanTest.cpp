// The gain scan against the simulated detector: its stages and stop rules, its failures with the simulated host's
// injection, the readout settings it leaves, the configuration it gives the device, and its gain against the
// model's truth.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "jplugins/lib/trimlib/GainScan.h"
#include "jplugins/lib/trimlib/HostLink.h"
#include "sim/SimHost.h"

namespace trimlib::gaintest {
namespace {

constexpr std::uint64_t kSeed = 12345;
constexpr GainScanResults kUntouched{7.0, 7.0, 7.0};
constexpr GainScanResults kZero{0.0, 0.0, 0.0};

struct Report {
    std::int32_t deviceId, stage, value, count;
};

class GainScanSim : public ::testing::Test {
protected:
    explicit GainScanSim(sim::SimHostOptions options = sim::detectorHostOptions(1, kSeed)) : host_(std::move(options)) {
        host_.view().getFirstDevice(&device_);
        setHostTable(host_.table());
    }
    ~GainScanSim() override { setHostTable(nullptr); }

    // A short scan whose pulses (200 mV, about 20 steps at the model's high gain) and noise floor both lie
    // between 40 and 0.
    GainScanParameters shortScan() const {
        GainScanParameters p;
        p.deviceId = device_;
        p.useSecondThreshold = true;  // so that the reset (threshold 0, counter 0) differs from the first record
        p.pulseCount = 1000;
        p.pulseHeight = 200;
        p.startThreshold = 40;
        p.endThreshold = 0;
        p.thresholdStep = 1;
        return p;
    }

    // Runs the scan, recording every report; `stopAt` answers 1 at that stage (-1: never).
    std::int32_t run(const GainScanParameters& p, int stopAt = -1) {
        reports_.clear();
        results_ = kUntouched;
        return gainScan(p, results_, [&](std::int32_t id, std::int32_t stage, std::int32_t value, std::int32_t count) {
            reports_.push_back({id, stage, value, count});
            return stage == stopAt ? 1 : 0;
        });
    }

    std::vector<std::string> entries(const std::string& kind, const std::string& prefix = "") const {
        std::vector<std::string> out;
        for (const auto& e : host_.journal())
            if (e.kind == kind && e.text.rfind(prefix, 0) == 0) out.push_back(e.text);
        return out;
    }
    std::vector<std::string> readoutRecords() const { return entries("call", "setReadoutSettings"); }
    std::string lastCall() const {
        const auto calls = entries("call");
        return calls.empty() ? "" : calls.back();
    }
    std::vector<std::int32_t> stages() const {
        std::vector<std::int32_t> s;
        for (const auto& r : reports_) s.push_back(r.stage);
        return s;
    }
    std::size_t reportsAt(std::int32_t stage) const {
        return static_cast<std::size_t>(
            std::count_if(reports_.begin(), reports_.end(), [&](const Report& r) { return r.stage == stage; }));
    }

    std::string record(int threshold) const {
        return "setReadoutSettings " + std::to_string(device_) + " mode=0 counter=" + std::to_string(threshold) +
               " threshold=" + std::to_string(threshold) + " -> 0";
    }

    sim::SimHost host_;
    std::int32_t device_ = -1;
    std::vector<Report> reports_;
    GainScanResults results_ = kUntouched;
};

TEST_F(GainScanSim, StopsAtEveryStageThatAllowsItWithTheSettingsReset) {
    // The stages reported up to each stop, and a host call that must not have happened by then.
    struct Case {
        int stage;
        std::vector<std::int32_t> seen;
        const char* notYet;
    };
    const Case cases[] = {
        {0, {0}, "performDigitalTest"}, {1, {0, 1}, "performDigitalTest"}, {2, {0, 1, 2}, "setPixelConfig"},
        {3, {0, 1, 2, 3}, "senseDac"},  {5, {0, 1, 2, 3, 4, 5}, nullptr},  {6, {0, 1, 2, 3, 4, 5, 6}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("stop at stage " + std::to_string(c.stage));
        host_.clearJournal();
        EXPECT_EQ(run(shortScan(), c.stage), 0);
        EXPECT_EQ(stages(), c.seen);
        EXPECT_EQ(results_, kZero);
        EXPECT_EQ(readoutRecords(), (std::vector<std::string>{record(1), record(0)}));
        EXPECT_EQ(lastCall(), record(0));  // nothing after the reset
        if (c.notYet) {
            EXPECT_TRUE(entries("call", c.notYet).empty());
        }
        // A stop after the first step's frame or evaluation: exactly one acquisition.
        if (c.stage >= 5) {
            EXPECT_EQ(entries("call", "performTestPulseAcquisition").size(), 1u);
        }
    }
}

TEST_F(GainScanSim, AnswersAtStagesFourAndSevenAreIgnored) {
    for (int stage : {4, 7}) {
        SCOPED_TRACE("answer 1 at stage " + std::to_string(stage));
        host_.clearJournal();
        ASSERT_EQ(run(shortScan(), stage), 0);
        EXPECT_EQ(reportsAt(4), 41u);
        ASSERT_EQ(reports_.back().stage, 7);
        EXPECT_GT(reports_.back().count, 3000);
        EXPECT_GT(results_[0], 0.0);
        EXPECT_EQ(readoutRecords(), (std::vector<std::string>{record(1), record(0)}));
        EXPECT_EQ(lastCall(), record(0));
    }
}

TEST_F(GainScanSim, ReportsCarryTheDeviceTheThresholdAndTheFinishedPixels) {
    ASSERT_EQ(run(shortScan()), 0);
    std::int32_t expected = 40, finished = 0;
    for (const auto& r : reports_) {
        EXPECT_EQ(r.deviceId, device_);
        if (r.stage < 4) {
            EXPECT_EQ(r.value, 0);
            EXPECT_EQ(r.count, 0);
        } else if (r.stage < 7) {
            EXPECT_EQ(r.value, expected);
            EXPECT_GE(r.count, finished);  // never falls
            finished = r.count;
            if (r.stage == 6) --expected;
        } else {
            EXPECT_EQ(r.value, 0);  // the end threshold
            EXPECT_EQ(r.count, finished);
        }
    }
    EXPECT_EQ(expected, -1);
}

TEST_F(GainScanSim, StartBelowEndRunsNoStepAndStartAtEndExactlyOne) {
    struct Case {
        std::int32_t start, end;
        std::size_t steps;
    };
    for (const Case c : {Case{40, 41, 0}, Case{40, 40, 1}}) {
        SCOPED_TRACE(std::to_string(c.start) + " to " + std::to_string(c.end));
        host_.clearJournal();
        GainScanParameters p = shortScan();
        p.startThreshold = c.start;
        p.endThreshold = c.end;
        EXPECT_EQ(run(p), 0);
        EXPECT_EQ(entries("call", "performTestPulseAcquisition").size(), c.steps);
        EXPECT_EQ(reportsAt(6), c.steps);
        ASSERT_EQ(reports_.back().stage, 7);
        EXPECT_EQ(reports_.back().value, c.end);
        EXPECT_EQ(reports_.back().count, 0);
        EXPECT_EQ(results_, kZero);
        EXPECT_EQ(lastCall(), record(0));
    }
}

TEST_F(GainScanSim, AStepOfZeroOrLessRunsUntilTheCallbackStopsIt) {
    struct Case {
        std::int32_t step;
        std::vector<std::int32_t> thresholds;
    };
    for (const Case& c : {Case{0, {40, 40, 40}}, Case{-1, {40, 41, 42}}}) {
        SCOPED_TRACE("step " + std::to_string(c.step));
        GainScanParameters p = shortScan();
        p.thresholdStep = c.step;
        std::vector<std::int32_t> evaluated;
        results_ = kUntouched;
        EXPECT_EQ(gainScan(p, results_,
                           [&](std::int32_t, std::int32_t stage, std::int32_t value, std::int32_t) {
                               if (stage == kGainStepEvaluated) evaluated.push_back(value);
                               return evaluated.size() == 3 ? 1 : 0;
                           }),
                  0);
        EXPECT_EQ(evaluated, c.thresholds);
        EXPECT_EQ(results_, kZero);
        EXPECT_EQ(lastCall(), record(0));
    }
}

TEST_F(GainScanSim, EachHostFailureIsLoggedResetsTheSettingsAndAnswersMinusOne) {
    // The first setDacs of the scan's steps: the one after those of the analog calibration.
    host_.clearJournal();
    ASSERT_EQ(run(shortScan()), 0);
    unsigned firstStepSetDacs = 0;
    for (const auto& call : entries("call")) {
        if (call.rfind("setDacs", 0) == 0) ++firstStepSetDacs;
        if (call.rfind("performTestPulseAcquisition", 0) == 0) break;
    }
    ASSERT_GT(firstStepSetDacs, 2u);

    struct Case {
        const char* operation;
        unsigned nth;  // the call of the operation that fails
        const char* message;
    };
    const Case cases[] = {
        {"performDigitalTest", 1, "Digital test failed"},
        {"readFrameData", 1, "Reading result frame of digital test failed."},
        {"resetPixelConfig", 1, "Error resetting pixel configuration"},
        {"getPixelConfig", 1, "Error getting pixel configuration"},
        {"setPixelConfig", 1, "Error settings pixel configuration"},
        {"getDacs", 1, "Error getting DACs"},
        // The analog calibration: a device that did not follow it would be scanned at levels nobody chose.
        {"setDacAnalog", 1, "Error setting DAC level"},
        {"senseDac", 1, "Error sensing DAC"},
        {"setDacs", 1, "Error settings DACs"},
        {"senseDac", 20, "Error sensing DAC"},  // DAC 21's or 19's search
        {"setDacs", firstStepSetDacs, "Error setting DACs"},
        {"performTestPulseAcquisition", 1, "Error performing test acquisition"},
        {"getFrame", 1, "Error getting frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " call " + std::to_string(c.nth));
        host_.clearFailures();
        host_.clearJournal();
        host_.failNth(c.operation, c.nth);
        EXPECT_EQ(run(shortScan()), -1);
        host_.clearFailures();
        EXPECT_EQ(entries("log"), (std::vector<std::string>{std::string("TrimLib: \"") + c.message + "\""}));
        EXPECT_EQ(readoutRecords(), (std::vector<std::string>{record(1), record(0)}));
        EXPECT_EQ(lastCall(), record(0));
        EXPECT_EQ(results_, kZero);
        EXPECT_EQ(reportsAt(7), 0u);
        // Nothing is pulsed after a failure before the first step's acquisition.
        const std::string op = c.operation;
        if (op != "performTestPulseAcquisition" && op != "getFrame") {
            EXPECT_TRUE(entries("call", "performTestPulseAcquisition").empty());
        }
    }
}

TEST_F(GainScanSim, RefusedSettingsEndTheScanSilentlyAndNoTableAnswersMinusTwo) {
    host_.setFailure("setReadoutSettings", sim::FailureMode::Next);
    EXPECT_EQ(run(shortScan()), -1);
    EXPECT_TRUE(entries("log").empty());
    EXPECT_TRUE(entries("call").empty());  // no reset, nothing else
    EXPECT_TRUE(reports_.empty());
    EXPECT_EQ(results_, kZero);

    setHostTable(nullptr);
    host_.clearJournal();
    EXPECT_EQ(run(shortScan()), -2);
    EXPECT_TRUE(host_.journal().empty());
    EXPECT_TRUE(reports_.empty());
    EXPECT_EQ(results_, kZero);
}

// A device whose column 8 (a column of the pulsed grid) has one pixel failing the digital test.
sim::SimHostOptions onePixelBad() {
    auto options = sim::detectorHostOptions(1, kSeed);
    options.devices[0].model.badColumns = {{8, 5, 5}};
    return options;
}

class GainScanBadPixel : public GainScanSim {
protected:
    GainScanBadPixel() : GainScanSim(onePixelBad()) {}
};

TEST_F(GainScanBadPixel, OneBadPixelTakesItsWholeColumnOutOfTheGrid) {
    GainScanParameters p = shortScan();
    p.lowGain = true;
    p.endThreshold = p.startThreshold;
    ASSERT_EQ(run(p), 0);
    const auto truth = host_.truth(device_);
    ASSERT_TRUE(truth);
    int counting = 0;
    for (int i = 0; i < 65536; ++i) {
        const int row = i / 256, col = i % 256;
        const bool grid = row % 4 == 1 && col % 4 == 0 && col != 8;
        SCOPED_TRACE("pixel " + std::to_string(i));
        ASSERT_EQ(truth->counting(i), grid);
        ASSERT_EQ(truth->pulsed(i), grid);
        ASSERT_FALSE(truth->highGain(i));
        counting += truth->counting(i);
    }
    EXPECT_EQ(counting, 64 * 63);
}

// Gain, edge width and spread against the model, for the low and the high threshold and both gains.
TEST_F(GainScanSim, GainMatchesTheModelWithinTwoPercent) {
    struct Case {
        bool second, lowGain;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(std::string(c.second ? "THH" : "THL") + (c.lowGain ? " low gain" : " high gain"));
        host_.clearJournal();
        GainScanParameters p;
        p.deviceId = device_;
        p.useSecondThreshold = c.second;
        p.lowGain = c.lowGain;
        p.pulseCount = 1000;
        p.pulseHeight = c.lowGain ? 2000 : 1000;  // about 100 threshold steps either way
        p.startThreshold = 160;
        p.endThreshold = 0;
        p.thresholdStep = 1;
        ASSERT_EQ(run(p), 0);
        const auto truth = host_.truth(device_);
        ASSERT_TRUE(truth);

        // The model's per-pixel gains of the pixels the scan pulsed.
        double sum = 0, squares = 0;
        int n = 0;
        for (int i = 0; i < 65536; ++i) {
            if (!truth->counting(i) || !truth->pulsed(i)) continue;
            const double g = truth->gain(i);
            sum += g;
            squares += g * g;
            ++n;
        }
        ASSERT_GT(n, 0);
        const double meanGain = truth->meanGain(!c.lowGain);
        const double pulsedMean = sum / n;
        const double spread = 100.0 * std::sqrt(squares / n - pulsedMean * pulsedMean) / pulsedMean;
        const std::int32_t finished = reports_.back().count;
        std::printf(
            "gain scan %s%s: gain %.4f mV/step (model mean %.4f, %+.2f %%), edge width %.3f mV, spread %.2f %% "
            "(model %.2f %%), %d of %d pulsed pixels finished\n",
            c.second ? "THH" : "THL", c.lowGain ? " low gain" : "", results_[0], meanGain,
            100.0 * (results_[0] / meanGain - 1.0), results_[1], results_[2], spread, finished, n);

        EXPECT_NEAR(results_[0], meanGain, 0.02 * meanGain);
        EXPECT_NEAR(results_[2], spread, 1.0);
        // The 10 %..90 % span of a pulse edge is a couple of noise widths: a few mV, never zero or the whole pulse.
        EXPECT_GT(results_[1], 0.0);
        EXPECT_LT(results_[1], 0.1 * p.pulseHeight);
        EXPECT_GT(finished, n * 9 / 10);
        EXPECT_EQ(readoutRecords().front(), record(c.second ? 1 : 0));
        EXPECT_EQ(lastCall(), record(0));
    }
}

}  // namespace
}  // namespace trimlib::gaintest
