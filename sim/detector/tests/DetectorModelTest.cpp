// The simulated detector through the host table, checked against its own ground truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <vector>

#include "sim/SimHost.h"
#include "sim/detector/PixelConfigFile.h"
#include "sim/tests/TestSupport.h"

namespace {

using namespace sim::detector;
using simtest::TempDir;

// One seed shared by the fixture and the setup tests, so the drawn chips and the counts the tests
// rely on are the same on every run.
constexpr std::uint64_t kSeed = 20261216;

// Byte 0 of a pixel's two configuration bytes: control bits in bits 0 to 2, the THL trim field in
// bits 3 to 7.
std::uint8_t& byte0(std::vector<std::uint8_t>& image, int pixel) {
    return image[2 * pixel];
}

/// Sets the THL trim field of every pixel.
void setThlTrim(std::vector<std::uint8_t>& image, Trim trim) {
    // Keeps bits 0 to 2 (count enable, test pulse off, high gain) and puts the five-bit encoded
    // trim into bits 3 to 7. For example, Trim{0, false} encodes to 0x1F and sets the upper bits
    // to 0xF8.
    for (int p = 0; p < kPixels; ++p)
        byte0(image, p) = static_cast<std::uint8_t>((byte0(image, p) & 0x07) | (encodeTrim(trim) << 3));
}

// Each test gets a temporary directory and a new host of two devices seeded with kSeed; the
// helpers wrap the host view's calls and flag any non-zero return.
class DetectorTest : public ::testing::Test {
protected:
    TempDir dir;
    sim::SimHost host{options()};
    // Declared after host, so host is already constructed when view() is called on it.
    host::HostView h = host.view();

    static sim::SimHostOptions options() {
        auto o = sim::detectorHostOptions(2, kSeed);
        return o;
    }

    // Reads all 25 DAC values of a device; setDac reads them, changes one value and writes all 25
    // back.
    std::array<std::uint16_t, kDacsPerChip> dacs(int device = 0) {
        std::array<std::uint16_t, kDacsPerChip> values{};
        EXPECT_EQ(h.getDacs(device, values.data(), kDacsPerChip, 0), 0);
        return values;
    }
    void setDac(int index, std::uint16_t value, int device = 0) {
        auto values = dacs(device);
        values[index] = value;
        ASSERT_EQ(h.setDacs(device, values.data(), kDacsPerChip, 0), 0);
    }
    std::vector<std::uint8_t> config(int device = 0) {
        std::vector<std::uint8_t> image(kConfigBytes);
        EXPECT_EQ(h.getPixelConfig(device, image.data(), kConfigBytes, 0), 0);
        return image;
    }
    void setConfig(std::vector<std::uint8_t> image, int device = 0) {
        ASSERT_EQ(h.setPixelConfig(device, image.data(), kConfigBytes, 0), 0);
    }
    std::vector<std::uint32_t> frame(int device = 0) {
        std::vector<std::uint32_t> counts(kPixels);
        EXPECT_EQ(h.getFrame(device, counts.data(), kPixels), 0);
        return counts;
    }
    // Sets only THL, then takes one noise acquisition of the given length; 0.5 s and a response of
    // more than 10 counts match the default Exposure the truth's edges refer to.
    std::vector<std::uint32_t> noiseFrame(int threshold, double seconds = 0.5) {
        setDac(kDacThl, static_cast<std::uint16_t>(threshold));
        EXPECT_EQ(h.performAcquisition(0, 1, seconds), 0);
        return frame();
    }
    // The same height goes into both entries of the heights array; the hot-pixel test below counts
    // 1e5 /s over 1000 x 10 µs, which shows the 1e-5 is the time per pulse.
    std::vector<std::uint32_t> pulseFrame(int threshold, double height, int pulses) {
        setDac(kDacThl, static_cast<std::uint16_t>(threshold));
        const double heights[2] = {height, height};
        EXPECT_EQ(h.performTestPulseAcquisition(0, 1, heights, 1e-5, pulses), 0);
        return frame();
    }

    /// The finder's rule: sweeping down from start to 0, the first threshold at which the criterion holds; -1
    /// when it never does.
    std::vector<int> sweep(int start, const std::function<bool(std::uint32_t)>& responds,
                           const std::function<std::vector<std::uint32_t>(int)>& acquire) {
        // found keeps the first, and so the highest, threshold at which a pixel responds; the
        // sweep takes start + 1 acquisitions.
        std::vector<int> found(kPixels, -1);
        for (int thr = start; thr >= 0; --thr) {
            const auto counts = acquire(thr);
            for (int p = 0; p < kPixels; ++p)
                if (found[p] < 0 && responds(counts[p])) found[p] = thr;
        }
        return found;
    }
    std::vector<int> noiseSweep(int start) {
        return sweep(
            start, [](std::uint32_t n) { return n > 10; }, [this](int thr) { return noiseFrame(thr); });
    }
};

// ---- the model against its truth --------------------------------------------------------------------------

TEST_F(DetectorTest, NoiseSweepFindsEveryPixelJustBelowItsTrueEdgeUnderEachTrim) {
    // expectedShift uses the nominal settings: 0.25 per THRN code, and 0.025 per DAC pixel code
    // for each adjustment unit. The last case gives 0.25 x 40 - 8 x 0.025 x 20 = 10 - 4 = 6.
    const struct {
        const char* name;
        Trim trim;
        int thrnDac, pixelDac;
        double expectedShift;  // mean edge shift from the untrimmed edge
    } cases[] = {
        {"THRN off, adjustment 0", {0, false}, 40, 30, 0.0},
        {"THRN on at 40", {0, true}, 40, 30, 0.25 * 40},
        {"THRN on at 20", {0, true}, 20, 30, 0.25 * 20},
        {"THRN on, adjustment 8 at DAC pixel 20", {8, true}, 40, 20, 0.25 * 40 - 8 * 0.025 * 20},
    };
    // Edges under the state before any case, the reference every case's shift is measured from.
    const auto untrimmed = host.truth(0)->edges();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the reset image and sets both DACs again, so nothing carries over
        // from the previous case.
        auto image = DetectorModel::resetImage();
        setThlTrim(image, c.trim);
        setConfig(image);
        setDac(kDacThrn, static_cast<std::uint16_t>(c.thrnDac));
        setDac(kDacPixel, static_cast<std::uint16_t>(c.pixelDac));
        const auto truth = host.truth(0);
        ASSERT_TRUE(truth);

        double shift = 0;
        for (int p = 0; p < kPixels; ++p) {
            const double size = truth->edge(p) - untrimmed[p];
            shift += size;
            // The shift is the pixel's own THRN lift and adjustment steps, each the nominal one within its few per
            // cent of non-uniformity.
            ASSERT_NEAR(size, (c.trim.thrnOn ? truth->thrnLift(p) : 0) - c.trim.adjustment * truth->adjustStep(p),
                        1e-5);
            // Within 10 % of nominal, which the default 3 % non-uniformity cut at 3 spreads (at
            // most 9 %) guarantees.
            ASSERT_NEAR(truth->thrnLift(p), 0.25 * c.thrnDac, 0.1 * 0.25 * c.thrnDac) << "pixel " << p;
            ASSERT_NEAR(truth->adjustStep(p), 0.025 * c.pixelDac, 0.1 * 0.025 * c.pixelDac) << "pixel " << p;
        }
        // 1 % of the expected mean, plus a tiny absolute term so the zero-shift case has a
        // tolerance at all.
        EXPECT_NEAR(shift / kPixels, c.expectedShift, 0.01 * std::fabs(c.expectedShift) + 1e-6);

        // Start 45 lies above every edge. Baselines reach at most 15.3 and the THRN lift at most
        // about 10.9; adding 4.65 widths puts the highest edge near 31.
        const auto found = noiseSweep(45);
        int checked = 0;
        for (int p = 0; p < kPixels; ++p) {
            // Bad-column pixels read garbage, so the sweep finds them at 45 whatever their edge.
            if (truth->inBadColumn(p)) continue;
            const double edge = truth->edge(p);
            ASSERT_GE(found[p], 0) << "pixel " << p << " edge " << edge;
            // Just below the edge the expected count is above the level; one step further, far above it.
            ASSERT_LE(found[p], edge + 0.6) << "pixel " << p;
            // One step of counting noise below the truth is allowed.
            ASSERT_GE(found[p], std::floor(edge) - 1) << "pixel " << p;
            ++checked;
        }
        // The default bad columns remove 256 + 139 = 395 pixels, fewer than 2 x 256.
        EXPECT_GT(checked, kPixels - 2 * kRows);
    }
}

TEST_F(DetectorTest, CountsRiseThenVanishBelowTheNoiseMean) {
    const auto truth = host.truth(0);
    int p = 0;
    while (truth->baseline(p) < 10 || truth->inBadColumn(p)) ++p;  // room below the mean on the scale
    const double b = truth->baseline(p), s = truth->noiseWidth(p);
    // ceil(edge + 1) is more than one unit above the edge, so the expected count is well below the
    // level of 10.
    EXPECT_LE(noiseFrame(static_cast<int>(std::ceil(truth->edge(p) + 1)))[p], 10u);
    // On the mean the rate is the peak, 1e6 /s x 0.5 s = 500,000 expected counts.
    EXPECT_GT(noiseFrame(static_cast<int>(std::lround(b)))[p], 100000u);
    // Eight widths below the mean the count is exactly 0, not merely small.
    EXPECT_EQ(noiseFrame(static_cast<int>(std::floor(b - 8 * s)))[p], 0u) << "the discriminator stays high";
}

TEST_F(DetectorTest, MaskedPixelsCountNothingAndTestPulseOffPixelsGetNoPulses) {
    auto image = DetectorModel::resetImage();
    // Row parity: even rows masked; odd rows counting, pulses on in even columns only.
    for (int p = 0; p < kPixels; ++p) {
        const int row = p / kColumns, column = p % kColumns;
        // Both bits are cleared first, so only the parity rules set them: kCountEnable set means
        // counting, kTestPulseOff set means no pulses.
        byte0(image, p) = static_cast<std::uint8_t>(byte0(image, p) & ~(kCountEnable | kTestPulseOff));
        if (row % 2) byte0(image, p) |= kCountEnable;
        if (column % 2) byte0(image, p) |= kTestPulseOff;
    }
    setConfig(image);
    const auto truth = host.truth(0);
    for (int thr : {0, 8, 12, 30}) {
        const auto counts = pulseFrame(thr, 0.5, 1000);
        for (int p = 0; p < kPixels; ++p) {
            if (truth->inBadColumn(p)) continue;
            const int row = p / kColumns, column = p % kColumns;
            if (row % 2 == 0) {
                ASSERT_EQ(counts[p], 0u) << "masked pixel " << p << " at " << thr;
            } else if (column % 2 && thr == 30) {
                ASSERT_EQ(counts[p], 0u) << "no pulses and no noise far above the noise: pixel " << p;
            } else if (column % 2 == 0 && thr == 30) {
                ASSERT_EQ(counts[p], 1000u) << "every pulse of 50 steps crosses 30: pixel " << p;
            }
        }
    }
}

TEST_F(DetectorTest, TestPulseEdgesFollowTheHeightThroughTheGain) {
    for (bool highGain : {true, false}) {
        SCOPED_TRACE(highGain ? "high gain" : "low gain");
        auto image = DetectorModel::resetImage();
        for (int p = 0; p < kPixels; ++p) {
            // Clears test pulse off so every pixel is pulsed, and sets high gain only in the first
            // pass.
            byte0(image, p) = static_cast<std::uint8_t>(byte0(image, p) & ~(kTestPulseOff | kHighGain));
            if (highGain) byte0(image, p) |= kHighGain;
        }
        setConfig(image);
        const auto truth = host.truth(0);
        const double height = 0.4;  // V: 40 steps at high gain, 20 at low gain
        // The criterion of 500 of 1000 pulses marks the 50 % point of the pulse edge; start 70
        // lies above baseline + 40 steps at high gain and baseline + 20 at low gain.
        const auto found = sweep(
            70, [](std::uint32_t n) { return n >= 500; }, [&](int thr) { return pulseFrame(thr, height, 1000); });
        double amplitude = 0;
        int n = 0;
        for (int p = 0; p < kPixels; ++p) {
            if (truth->inBadColumn(p)) continue;
            ASSERT_LE(found[p], truth->pulseEdge(p, height) + 0.5) << "pixel " << p;
            ASSERT_GE(found[p], std::floor(truth->pulseEdge(p, height)) - 1) << "pixel " << p;
            // edge - 4.65 widths is the baseline, so this checks pulseEdge = baseline + 400 mV /
            // gain: the 0.4 V pulse is 400 mV, which is 40 steps at 10 mV per step.
            ASSERT_NEAR(truth->pulseEdge(p, height) - truth->edge(p) + 4.65 * truth->noiseWidth(p),
                        400.0 / truth->gain(p), 0.01);
            amplitude += found[p] - truth->baseline(p);
            ++n;
        }
        // The per-pixel gain spread averages out, so the mean amplitude tracks 400 / meanGain
        // within 0.8 steps.
        EXPECT_NEAR(amplitude / n, 400.0 / truth->meanGain(highGain), 0.8);
        // 10 at high gain and 10 x lowGainFactor 2 = 20 at low gain.
        EXPECT_NEAR(truth->meanGain(highGain), highGain ? 10.0 : 20.0, 0.05);
    }
}

TEST_F(DetectorTest, DigitalTestIsNonZeroExactlyInTheBadRowsOfBadColumns) {
    std::int32_t ignored = -5, id = 0;
    ASSERT_EQ(h.performDigitalTest(0, &ignored, &id), 0);
    // Filled with a non-zero marker, so a pixel the read did not overwrite shows as non-zero.
    std::vector<std::uint32_t> result(kPixels, 0xDEAD);
    // In bytes: 4 per 32-bit counter.
    std::int32_t size = kPixels * 4;
    ASSERT_EQ(h.readFrameData(id, result.data(), &size, 7), 0);
    const auto truth = host.truth(0);
    EXPECT_EQ(truth->badColumns(), (std::vector<int>{45, 203}));
    int nonZero = 0;
    for (int p = 0; p < kPixels; ++p) {
        ASSERT_EQ(result[p] != 0, truth->inBadColumn(p)) << "pixel " << p;
        nonZero += result[p] != 0;
    }
    // Column 45 is broken in all 256 rows, column 203 from row 117 to 255, which adds 139 more.
    EXPECT_EQ(nonZero, 256 + (256 - 117));
    // Row 116 is column 203's last good row and row 117 its first broken one.
    EXPECT_EQ(result[116 * kColumns + 203], 0u);
    EXPECT_NE(result[117 * kColumns + 203], 0u);

    // Broken rows read garbage in every frame, whatever the mask.
    auto image = DetectorModel::resetImage();
    // With count enable cleared everywhere, only the broken rows can read non-zero.
    for (int p = 0; p < kPixels; ++p) byte0(image, p) &= static_cast<std::uint8_t>(~kCountEnable);
    setConfig(image);
    // Threshold 300 lies above every edge, so even a counting pixel would read 0 here.
    const auto counts = noiseFrame(300);
    for (int p = 0; p < kPixels; ++p) ASSERT_EQ(counts[p] != 0, truth->inBadColumn(p)) << "pixel " << p;
}

TEST(DetectorSetup, BadColumnsAreConfigurable) {
    auto options = sim::detectorHostOptions(1, kSeed);
    // Replaces both default columns; firstRow == lastRow marks just pixel 100 x 256 + 7 = 25,607.
    options.devices[0].model.badColumns = {{7, 100, 100}};  // one single broken pixel
    sim::SimHost host(options);
    std::int32_t id = 0;
    ASSERT_EQ(host.view().performDigitalTest(0, nullptr, &id), 0);
    std::vector<std::uint32_t> result(kPixels);
    std::int32_t size = kPixels * 4;
    ASSERT_EQ(host.view().readFrameData(id, result.data(), &size, 7), 0);
    for (int p = 0; p < kPixels; ++p) ASSERT_EQ(result[p] != 0, p == 100 * kColumns + 7) << p;
}

TEST_F(DetectorTest, SensedLevelsAreMonotonicInTheCodeAndSetDacAnalogReadsBack) {
    for (int dac : {kDacVcas, kDacVfbk}) {
        double previous = -1;
        for (int code = 0; code <= 255; ++code) {
            setDac(dac, static_cast<std::uint16_t>(code));
            double level = 0;
            ASSERT_EQ(h.senseDac(0, &level, 1, dac, 0, 1), 0);
            ASSERT_GT(level, previous) << "DAC " << dac << " code " << code;
            // Nominal level 0.1 + 1.1 x code / 255 V, so one step is about 4.3 mV. The 1.6 mV
            // tolerance covers senseNoise 0.5 mV cut at 3 widths (1.5 mV), which is below half a
            // step and keeps the levels rising.
            ASSERT_NEAR(level, 0.1 + 1.1 * code / 255, 0.0016);
            previous = level;
        }
    }
    for (double target : {0.3, 0.65, 1.1}) {
        ASSERT_EQ(h.setDacAnalog(0, kDacTpRef, target), 0);
        double level = 0;
        ASSERT_EQ(h.senseDac(0, &level, 1, kDacTpRef, 0, 1), 0);
        EXPECT_NEAR(level, target, 0.0018) << target;
    }
    EXPECT_EQ(host.journalLog().count("call", "setDacAnalog 0 22 0.650000 -> 0"), 1u);
    EXPECT_EQ(host.journalLog().count("call", "senseDac 0 19 0 -> 0 "), 256u);
}

TEST(DetectorSetup, ASeedRepeatsFramesAndTruthAndAnotherSeedDoesNot) {
    auto run = [](std::uint64_t seed, int device) {
        sim::SimHost host(sim::detectorHostOptions(2, seed));
        auto h = host.view();
        std::array<std::uint16_t, kDacsPerChip> dacs{};
        h.getDacs(device, dacs.data(), kDacsPerChip, 0);
        dacs[kDacThl] = 12;
        h.setDacs(device, dacs.data(), kDacsPerChip, 0);
        std::vector<std::uint32_t> counts(kPixels);
        h.performAcquisition(device, 1, 0.5);
        h.performAcquisition(device, 1, 0.5);
        h.getFrame(device, counts.data(), kPixels);
        double level = 0;
        h.senseDac(device, &level, 1, kDacVcas, 0, 1);
        // Compares the frame after two acquisitions, the truth's edges and one sensed level, so
        // equality covers the per-frame stream, the drawn matrix and the sense stream together.
        return std::make_tuple(counts, host.truth(device)->edges(), level);
    };
    const auto a = run(7, 0);
    EXPECT_EQ(a, run(7, 0));
    const auto other = run(8, 0);
    EXPECT_NE(std::get<0>(a), std::get<0>(other));
    EXPECT_NE(std::get<1>(a), std::get<1>(other));
    // Device 1 of the same seed draws a different chip.
    EXPECT_NE(std::get<1>(a), std::get<1>(run(7, 1))) << "the devices of one host differ";
}

// The defaults give every stage of an equalization with its initial parameters something to do.
TEST_F(DetectorTest, DefaultsStraddleTheTargetAndTheTrimRangesCoverTheSpread) {
    const auto truth = host.truth(0);
    const double target = 10;
    int below = 0;
    double lowest = 1e9, highest = -1e9;
    std::vector<double> off(kPixels);
    for (int p = 0; p < kPixels; ++p) {
        // Trim{0, false} is THRN off with no adjustment: the untrimmed edge.
        off[p] = truth->edge(p, Trim{0, false});
        below += off[p] < target;
        lowest = std::min(lowest, off[p]);
        highest = std::max(highest, off[p]);
    }
    // The untrimmed edges centre near 7.8 + 3.7 = 11.5 with spread 2.5, so target 10 is about 0.6
    // spreads below the mean, with roughly 27 % of pixels below it.
    EXPECT_GE(below, kPixels / 5);
    EXPECT_LE(below, kPixels / 3);
    EXPECT_GT(lowest, 3.0);
    EXPECT_LT(highest, 25.0);
    // THRN at 40 adds about 0.25 x 40 = 10 units, enough to lift every pixel below target past
    // target + 1.
    setDac(kDacThrn, 40);
    const auto at40 = host.truth(0);
    for (int p = 0; p < kPixels; ++p) {
        if (off[p] < target) {
            ASSERT_GT(at40->edge(p, Trim{0, true}), target + 1) << "THRN lifts pixel " << p;
        }
    }
    // The full adjustment range at DAC pixel 20 falls short of the spread above the target, at 40 it exceeds it.
    auto range = [&](int dacPixel) {
        // The full adjustment range 0 to 15 on pixel 0 is 15 x 0.025 x dacPixel times the pixel's
        // factor: about 7.5 at 20 and 15 at 40.
        setDac(kDacPixel, static_cast<std::uint16_t>(dacPixel));
        const auto t = host.truth(0);
        return t->edge(0, Trim{0, false}) - t->edge(0, Trim{15, false});
    };
    EXPECT_LT(range(20), highest - target);
    EXPECT_GT(range(40), highest - target);
}

// ---- presets and defects ------------------------------------------------------------------------------------

double rmsOf(const std::vector<double>& values) {
    // Population standard deviation: it divides by n, not n - 1.
    double sum = 0, sq = 0;
    for (double v : values) sum += v;
    const double mean = sum / static_cast<double>(values.size());
    for (double v : values) sq += (v - mean) * (v - mean);
    return std::sqrt(sq / static_cast<double>(values.size()));
}

// Each preset draws the chip it names, and the truth shows its defects.
TEST_F(DetectorTest, PresetsDrawTheirChipsAndTheTruthShowsTheirDefects) {
    const struct {
        const char* preset;
        // edgeRms equals the baseline spread. The width spread adds only 0.08 x 4.65 ≈ 0.37, so
        // sqrt(2.5² + 0.37²) ≈ 2.53 stays within the 10 % tolerance.
        double edgeRms, stepSpread;              // THRN-off edges; adjustment step, relative
        int dead[2], hot[2], noisy[2], cluster;  // [low, high] counts
    } cases[] = {
        {"default", 2.5, 0.03, {0, 0}, {0, 0}, {0, 0}, 0},
        {"wide", 6.0, 0.10, {0, 0}, {0, 0}, {0, 0}, 0},
        {"noisy", 2.5, 0.03, {0, 0}, {0, 0}, {1700, 2200}, 0},
        {"damaged", 2.5, 0.03, {90, 180}, {15, 55}, {0, 0}, 49},
    };
    // Taken before any preset; its widths and baselines are the reference for the noisy and
    // cluster pixels.
    const auto plain = host.truth(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        std::string why;
        // Each preset starts from default settings with the same seed, so earlier cases leave
        // nothing behind.
        ASSERT_EQ(host.setDetectorPreset(0, c.preset, &why), 0) << why;
        const auto truth = host.truth(0);
        int dead = 0, hot = 0, noisy = 0, cluster = 0;
        std::vector<double> edges, steps;
        for (int p = 0; p < kPixels; ++p) {
            const double e = truth->edge(p, Trim{0, false});
            if (truth->dead(p)) {
                ++dead;
                EXPECT_TRUE(std::isnan(e));
            } else if (truth->hot(p)) {
                ++hot;
                // The damaged preset keeps hotRate at 1e5 /s; over 0.5 s that gives 5e4 counts,
                // above the level of 10, so the edge is +infinity.
                EXPECT_EQ(e, INFINITY);
            } else if (!truth->inBadCluster(p)) {
                // Cluster pixels stay out of the spread because their offset of 30 would dominate
                // it.
                edges.push_back(e);
            }
            if (truth->noisy(p)) {
                ++noisy;
                EXPECT_NEAR(truth->noiseWidth(p), 3 * plain->noiseWidth(p), 1e-5);
            }
            if (truth->inBadCluster(p)) {
                ++cluster;
                EXPECT_NEAR(truth->baseline(p), plain->baseline(p) + 30, 1e-4);
            }
            // markDefects skips bad-column pixels, so no pixel can be both.
            EXPECT_FALSE(truth->defects(p) && truth->inBadColumn(p)) << "pixel " << p;
            // Taken at DAC pixel 40 and divided by the nominal 40 x 0.025 = 1, which leaves 1 +
            // the pixel's deviation.
            steps.push_back(truth->matrix().adjustStep(p, 40) / (40 * 0.025));  // 1 + the pixel's deviation
        }
        if (std::string(c.preset) != "noisy") {  // noisy pixels widen the spread of the others
            EXPECT_NEAR(rmsOf(edges), c.edgeRms, 0.1 * c.edgeRms);
        }
        EXPECT_NEAR(rmsOf(steps), c.stepSpread, 0.1 * c.stepSpread);
        EXPECT_EQ(host.detectorSettings(0)->seed, plain->matrix().settings().seed) << "the chip keeps its seed";
        EXPECT_GE(dead, c.dead[0]);
        EXPECT_LE(dead, c.dead[1]);
        EXPECT_GE(hot, c.hot[0]);
        EXPECT_LE(hot, c.hot[1]);
        EXPECT_GE(noisy, c.noisy[0]);
        EXPECT_LE(noisy, c.noisy[1]);
        // Exact: radius 4 covers 49 pixels around row 180, column 90, and none of them lies in a
        // bad column.
        EXPECT_EQ(cluster, c.cluster);
    }
}

// Dead pixels read 0 in every frame; hot pixels count at their rate at every threshold while they are enabled.
TEST_F(DetectorTest, DeadPixelsNeverCountAndHotPixelsAlwaysDo) {
    ASSERT_EQ(host.setDetectorPreset(0, "damaged"), 0);
    const auto truth = host.truth(0);
    std::vector<int> dead, hot;
    for (int p = 0; p < kPixels; ++p) {
        if (truth->dead(p)) dead.push_back(p);
        if (truth->hot(p)) hot.push_back(p);
    }
    ASSERT_FALSE(dead.empty());
    ASSERT_GE(hot.size(), 2u);
    for (int thr : {8, 300}) {  // on the noise peak and far above every edge
        SCOPED_TRACE(thr);
        const auto counts = noiseFrame(thr);
        for (int p : dead) EXPECT_EQ(counts[p], 0u) << "dead pixel " << p;
        for (int p : hot) EXPECT_EQ(counts[p], 50000u) << "hot pixel " << p;  // 1e5 /s x 0.5 s
    }
    const auto pulsed = pulseFrame(300, 2.0, 1000);
    for (int p : hot) EXPECT_EQ(pulsed[p], 1000u) << "1e5 /s x 1000 x 10 us";
    // Masks only hot[0]; hot[1] keeps counting, which shows the hot rate applies only while count
    // enable is set.
    auto image = DetectorModel::resetImage();
    byte0(image, hot[0]) &= static_cast<std::uint8_t>(~kCountEnable);
    setConfig(image);
    const auto counts = noiseFrame(300);
    EXPECT_EQ(counts[hot[0]], 0u) << "a masked hot pixel counts nothing";
    EXPECT_EQ(counts[hot[1]], 50000u);
}

// The counter draws a noisy pixel's counts from its wider noise: a sweep finds it just below its true edge.
TEST_F(DetectorTest, NoisyPixelsAreFoundAtTheirWiderEdges) {
    // Goes through the knob's parse and range check; the default noisyFactor of 3 applies.
    ASSERT_EQ(host.setDetectorKnob(0, "noisyFraction", "0.03"), 0);
    const auto truth = host.truth(0);
    // Start 40 lies above the noisy edges: a baseline up to about 15.3 plus 4.65 x 3 x about 1.04
    // ≈ 14.5 gives about 30.
    const auto found = noiseSweep(40);
    int noisy = 0;
    for (int p = 0; p < kPixels; ++p) {
        if (!truth->noisy(p)) continue;
        ++noisy;
        const double e = truth->edge(p);
        // A plain pixel's edge would sit 3.7 units above its noise mean, a noisy one's three times as far.
        EXPECT_GT(e, truth->baseline(p) + 7.5);
        EXPECT_LE(found[p], e + 1) << "pixel " << p;
        EXPECT_GE(found[p], std::floor(e) - 1) << "pixel " << p;
    }
    // About 0.03 x 65,536 ≈ 1,966 are expected; bad-column pixels are never chosen.
    EXPECT_GT(noisy, 1500);
}

// Changing the chip and changing it back gives the frames a device of the default settings takes.
TEST(DetectorPresets, DefaultSettingsGiveTheFramesOfANewDevice) {
    // The detour applies a preset, sets a knob, then returns to default; presetSettings rebuilds
    // from defaults with the same seed, so the frames must equal those of a fresh device.
    auto frames = [](bool detour) {
        sim::SimHost host(sim::detectorHostOptions(1, kSeed));
        if (detour) {
            EXPECT_EQ(host.setDetectorPreset(0, "damaged"), 0);
            EXPECT_EQ(host.setDetectorKnob(0, "trimNonUniformity", "0.2"), 0);
            EXPECT_EQ(host.setDetectorPreset(0, "default"), 0);
        }
        const auto h = host.view();
        std::vector<std::uint32_t> all;
        std::array<std::uint16_t, kDacsPerChip> dacs{};
        EXPECT_EQ(h.getDacs(0, dacs.data(), kDacsPerChip, 0), 0);
        // Thresholds below, near and above the typical untrimmed edge of about 11.5.
        for (int thr : {6, 11, 14}) {
            dacs[kDacThl] = static_cast<std::uint16_t>(thr);
            EXPECT_EQ(h.setDacs(0, dacs.data(), kDacsPerChip, 0), 0);
            EXPECT_EQ(h.performAcquisition(0, 1, 0.5), 0);
            std::vector<std::uint32_t> counts(kPixels);
            EXPECT_EQ(h.getFrame(0, counts.data(), kPixels), 0);
            all.insert(all.end(), counts.begin(), counts.end());
        }
        return all;
    };
    EXPECT_EQ(frames(true), frames(false));
}

// ---- host operations: arguments, failures, journal, file ------------------------------------------------

TEST_F(DetectorTest, EveryDetectorOperationHonoursFailureInjectionAndJournalsItsCall) {
    std::vector<std::uint8_t> image = DetectorModel::resetImage();
    std::vector<std::uint32_t> counts(kPixels);
    host::ReadoutSettings settings{};
    const double heights[2] = {1.0, 1.0};
    std::int32_t id = 0;
    // A digital test and an acquisition run first, so readFrameData and getFrame have results to
    // return.
    ASSERT_EQ(h.performDigitalTest(0, nullptr, &id), 0);
    ASSERT_EQ(h.performAcquisition(0, 1, 0.1), 0);
    const std::string path = (dir.path() / "cfg.bpc").string();
    const struct {
        const char* operation;
        std::function<std::int32_t()> call;
        const char* journal;  // the entry of a successful call
    } cases[] = {
        {"setPixelConfig", [&] { return h.setPixelConfig(0, image.data(), kConfigBytes, 0); },
         "setPixelConfig 0 131072 0 counting=65536 pulsed=0 -> 0"},
        {"getPixelConfig", [&] { return h.getPixelConfig(0, image.data(), kConfigBytes, 0); },
         "getPixelConfig 0 131072 0 -> 0"},
        {"resetPixelConfig", [&] { return h.resetPixelConfig(0, 0); }, "resetPixelConfig 0 0 -> 0"},
        {"savePixelConfig", [&] { return h.savePixelConfig(0, path.c_str(), 1); }, "savePixelConfig 0 "},
        {"setReadoutSettings", [&] { return h.setReadoutSettings(0, &settings, 48); },
         "setReadoutSettings 0 mode=0 counter=0 threshold=0 -> 0"},
        {"performAcquisition", [&] { return h.performAcquisition(0, 1, 0.5); },
         "performAcquisition 0 1 0.5 THL=100 THH=120 -> 0"},
        {"performTestPulseAcquisition", [&] { return h.performTestPulseAcquisition(0, 1, heights, 1e-5, 1000); },
         "performTestPulseAcquisition 0 1 1 1 1e-05 1000 THL=100 THH=120 -> 0"},
        {"performDigitalTest", [&] { return h.performDigitalTest(0, nullptr, &id); }, "performDigitalTest 0 -> 0"},
        {"readFrameData",
         [&] {
             std::int32_t size = kPixels * 4;
             return h.readFrameData(id, counts.data(), &size, 7);
         },
         "readFrameData "},
        {"getFrame", [&] { return h.getFrame(0, counts.data(), kPixels); }, "getFrame 0 65536 -> 0"},
        {"senseDac",
         [&] {
             double level = 0;
             return h.senseDac(0, &level, 1, kDacVcas, 0, 1);
         },
         "senseDac 0 19 0 -> 0 0.5"},
        {"setDacAnalog", [&] { return h.setDacAnalog(0, kDacTpRef, 0.65); }, "setDacAnalog 0 22 0.650000 -> 0"},
        {"getDeviceInfo",
         [&] {
             host::DeviceInfo info{};
             return h.getDeviceInfo(0, &info);
         },
         nullptr},
    };
    // For each operation: Next fails exactly one call and journals it as a failure, Always fails
    // every call, and Off restores success.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        ASSERT_TRUE(host.isKnownOperation(c.operation));
        host.clearJournal();
        host.setFailure(c.operation, sim::FailureMode::Next);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(host.journalLog().count("fail", c.operation), 1u);
        EXPECT_EQ(c.call(), 0);
        // getDeviceInfo has no journal text to compare, so its entry is nullptr.
        if (c.journal) {
            EXPECT_EQ(host.journalLog().count("call", c.journal), 1u);
        }
        host.setFailure(c.operation, sim::FailureMode::Always);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(c.call(), -1);
        host.setFailure(c.operation, sim::FailureMode::Off);
        EXPECT_EQ(c.call(), 0);
    }
}

TEST_F(DetectorTest, SetDacsJournalsTheValuesTried) {
    auto values = dacs();
    values[kDacVcas] = 97;
    ASSERT_EQ(h.setDacs(0, values.data(), kDacsPerChip, 0), 0);
    std::string expected = "setDacs 0 25 0 -> 0 values";
    for (auto v : values) expected += " " + std::to_string(v);
    // The journal entry lists all 25 values passed, in index order.
    EXPECT_EQ(host.journal().back().text, expected);
}

TEST_F(DetectorTest, RefusesMalformedRequests) {
    std::vector<std::uint8_t> image(kConfigBytes);
    std::vector<std::uint32_t> counts(kPixels);
    EXPECT_EQ(h.getFrame(0, counts.data(), kPixels), -1) << "nothing acquired yet";
    EXPECT_EQ(h.setPixelConfig(0, image.data(), kConfigBytes - 1, 0), -1);
    EXPECT_EQ(h.setPixelConfig(0, image.data(), kConfigBytes, 1), -1) << "one matrix per device";
    EXPECT_EQ(h.getPixelConfig(9, image.data(), kConfigBytes, 0), -1);
    host::ReadoutSettings settings{};
    EXPECT_EQ(h.setReadoutSettings(0, &settings, 47), -1);
    EXPECT_EQ(h.performAcquisition(0, 0, 0.5), -1);
    EXPECT_EQ(h.performAcquisition(0, 1, -1.0), -1);
    EXPECT_EQ(h.performTestPulseAcquisition(0, 1, nullptr, 1e-5, 10), -1);
    EXPECT_EQ(h.getFrame(0, counts.data(), 100), -1);

    std::int32_t id = 0;
    ASSERT_EQ(h.performDigitalTest(0, nullptr, &id), 0);
    std::int32_t size = 1000;
    // Too small a buffer fails, and size is set to the bytes needed: 65,536 x 4 = 262,144.
    EXPECT_EQ(h.readFrameData(id, counts.data(), &size, 7), -1);
    EXPECT_EQ(size, kPixels * 4) << "the size a result frame needs";
    EXPECT_EQ(h.readFrameData(id, counts.data(), &size, 3), -1) << "only digital test results";
    EXPECT_EQ(h.readFrameData(id + 1, counts.data(), &size, 7), -1);

    host.setBusy(0, true);
    EXPECT_EQ(h.performAcquisition(0, 1, 0.5), -1) << "a busy device does not acquire";
    host.setBusy(0, false);
    EXPECT_EQ(h.performAcquisition(0, 1, 0.5), 0);
}

TEST_F(DetectorTest, PixelConfigurationRoundTripsAndIsSavedInOurFormat) {
    EXPECT_EQ(config(), DetectorModel::resetImage()) << "a new device starts reset";
    std::vector<std::uint8_t> image(kConfigBytes);
    // i x 7 wraps modulo 256; adding i / 512 keeps the pattern from repeating every 256 bytes, so
    // a shifted or partial copy would not compare equal.
    for (int i = 0; i < kConfigBytes; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 512);
    setConfig(image);
    EXPECT_EQ(config(), image);
    EXPECT_EQ(config(1), DetectorModel::resetImage()) << "each device has its own matrix";

    const auto path = dir.path() / "eq_raw.bpc";
    ASSERT_EQ(h.savePixelConfig(0, path.string().c_str(), 1), 0);
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 16u + kConfigBytes);
    // Magic, version 1, then 256 columns and 256 rows as little-endian words (0, 1 is 256), 2
    // bytes per pixel and 4 zero bytes of padding.
    const std::uint8_t header[16] = {'L', 'P', 'C', 'F', 1, 0, 0, 1, 0, 1, 2, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(header, header + 16, bytes.begin()));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), bytes.begin() + 16));
    EXPECT_EQ(readPixelConfigFile(path), image);

    // The parent directories are the caller's.
    const auto missing = dir.path() / "no" / "such" / "x.bpc";
    EXPECT_EQ(h.savePixelConfig(0, missing.string().c_str(), 1), -1);
    // savePixelConfig creates no directories on the way.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
    EXPECT_EQ(h.savePixelConfig(0, "", 1), -1);

    ASSERT_EQ(h.resetPixelConfig(0, 0), 0);
    EXPECT_EQ(config(), DetectorModel::resetImage());
}

TEST_F(DetectorTest, ReadoutSettingsSelectTheDiscriminatorAndItsTrimBits) {
    host::ReadoutSettings settings{};
    // thresholdSelect 1 selects THH, so the truth's edges use the trim in byte 1.
    settings.thresholdSelect = 1;
    ASSERT_EQ(h.setReadoutSettings(0, &settings, 48), 0);
    auto truth = host.truth(0);
    EXPECT_EQ(truth->threshold(), 1);
    // THH trim in byte 1: THRN on lifts the THH edges, not the THL ones.
    auto image = DetectorModel::resetImage();
    // Byte 1 holds the THH trim field; Trim{0, true} encodes to 0x0F. Byte 0 stays as reset.
    for (int p = 0; p < kPixels; ++p) image[2 * p + 1] = static_cast<std::uint8_t>(encodeTrim(Trim{0, true}));
    setConfig(image);
    setDac(kDacThrn, 40);
    truth = host.truth(0);
    EXPECT_NEAR(truth->edge(5) - truth->edge(5, Trim{0, false}), truth->thrnLift(5), 1e-9);
    // The THL trim of pixel 5, read from byte 0, keeps THRN off.
    EXPECT_EQ(truth->heldTrim(5, 0).thrnOn, false);
    // The frame counts at THH: THL far above everything, THH on the noise.
    setDac(kDacThl, 500);
    setDac(kDacThh, static_cast<std::uint16_t>(std::lround(truth->baseline(5) + truth->thrnLift(5))));
    ASSERT_EQ(h.performAcquisition(0, 1, 0.5), 0);
    EXPECT_GT(frame()[5], 1000u);
}

TEST_F(DetectorTest, DeviceNameAndWritableBias) {
    host::DeviceInfo info{};
    ASSERT_EQ(h.getDeviceInfo(0, &info), 0);
    // Reads a C string at byte offset 20 of the DeviceInfo structure.
    EXPECT_STREQ(reinterpret_cast<const char*>(&info) + 20, "W0012_H07");
    std::int32_t count = 0;
    ASSERT_EQ(h.getHwItemCount(0, &count), 0);
    for (std::int32_t i = 0; i < count; ++i) {
        double value = 0;
        host::HwItemInfo item{};
        item.value = &value;
        std::int32_t size = sizeof value;
        // Items other than HV, and any whose info fails to read, are skipped; size is 8 because
        // value points to a double.
        if (h.getHwItemInfo(0, i, &item, &size) != 0 || std::string(item.name) != "HV") continue;
        const double bias = 90.0;
        ASSERT_EQ(h.setHwItem(0, i, &bias, sizeof bias), 0);
        ASSERT_EQ(h.getHwItemInfo(0, i, &item, &size), 0);
        EXPECT_EQ(value, 90.0);
        return;
    }
    // Reached only when no item is named HV.
    FAIL() << "no HV item";
}

}  // namespace
