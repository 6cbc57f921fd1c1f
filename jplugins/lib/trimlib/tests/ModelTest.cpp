// trimlib against the simulated detector, checked against the frames it delivered, its journal and its ground
// truth.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "TestSupport.h"
#include "jplugins/lib/trimlib/Bias.h"
#include "jplugins/lib/trimlib/Equalization.h"
#include "jplugins/lib/trimlib/HostLink.h"
#include "jplugins/lib/trimlib/OutputFiles.h"
#include "jplugins/lib/trimlib/PixelConfig.h"
#include "sim/SimHost.h"

namespace trimlib {
namespace {

using test::RecordingSink;
using test::TempCwd;

// The seed of the simulated detector; the bad columns 45 and 203, the edges and the gains checked
// below are those of the model built from it.
constexpr std::uint64_t kSeed = 20261216;

// A copy of the simulated host's table whose getFrame also records each frame with the threshold it was
// acquired at, so that a test can work out what the finder should have found.
struct FrameTap {
    // The table handed to trimlib by wrap: a copy of the simulated host's table whose setDacs and
    // getFrame words point at this struct's functions, so every other call still goes straight to
    // the host.
    static inline host::HostTable table{};
    static inline const host::HostTable* inner = nullptr;
    // One entry per successful getFrame, in call order: the threshold in force when the frame was
    // read and the frame's counts. Only wrap clears it.
    static inline std::vector<std::pair<int, std::vector<std::uint32_t>>> frames;
    // The last value setDacs wrote at index thresholdDac; wrap does not reset it, so a frame read
    // before any setDacs keeps the value from earlier.
    static inline int threshold = -1;
    static inline int thresholdDac = 0;

    // The threshold is taken before the call is forwarded, so it is recorded even when the host's
    // setDacs then fails.
    static std::int32_t setDacs(std::int32_t d, std::uint16_t* v, std::int32_t n, std::int32_t chip) {
        threshold = v[thresholdDac];
        return reinterpret_cast<host::DacsFn>(inner->words[host::kSetDacs])(d, v, n, chip);
    }
    static std::int32_t getFrame(std::int32_t d, std::uint32_t* counts, std::int32_t n, std::int32_t r) {
        const std::int32_t result = reinterpret_cast<host::GetFrameFn>(inner->words[host::kGetFrame])(d, counts, n, r);
        // Only frames the host delivered are kept, so the list matches what the finder actually
        // received.
        if (result == 0) frames.emplace_back(threshold, std::vector<std::uint32_t>(counts, counts + n));
        return result;
    }
    // Remembers the host's table as inner, which must outlive the tap, and returns the address of
    // the single static copy, so only one tap can be active at a time.
    static const host::HostTable* wrap(const host::HostTable* t) {
        inner = t;
        table = *t;
        table.words[host::kSetDacs] = reinterpret_cast<host::Word>(&setDacs);
        table.words[host::kGetFrame] = reinterpret_cast<host::Word>(&getFrame);
        frames.clear();
        return &table;
    }
};

// Collects the journal lines that start with prefix (rfind at position 0 is a starts-with test),
// in journal order.
std::vector<std::string> journalLines(const sim::SimHost& host, const std::string& prefix) {
    std::vector<std::string> lines;
    for (const auto& e : host.journal())
        if (e.line().rfind(prefix, 0) == 0) lines.push_back(e.line());
    return lines;
}

class OnTheModel : public ::testing::Test {
protected:
    // Installs the simulated host for trimlib; the destructor removes it again, so no later test
    // reaches a host that no longer exists.
    OnTheModel() {
        setHostTable(host.table());
        eq.progressSink = &sink;
    }
    ~OnTheModel() override { setHostTable(nullptr); }

    // The expected edge map of one spacing-1 sweep from its recorded frames: for each pixel that was not
    // masked, the first threshold after the first at which it counted more than the level; none at the last.
    EdgeMap expectedFromFrames(const std::vector<bool>& swept, std::uint32_t level, int end) const {
        EdgeMap expected(kPixels, kNoEdge);
        // Frame 0 is skipped. In the noise sweep below the frames run 508, 506, ..., 0, so a pixel
        // first counting more than 10 at 200 gets 200, and one that first does so only at 0 is set
        // back to kNoEdge.
        for (std::size_t f = 1; f < FrameTap::frames.size(); ++f) {
            const auto& [thr, counts] = FrameTap::frames[f];
            for (int i = 0; i < kPixels; ++i)
                if (swept[i] && expected[i] == kNoEdge && counts[i] > level) expected[i] = thr;
        }
        for (auto& e : expected)
            if (e == static_cast<std::uint32_t>(end)) e = kNoEdge;
        return expected;
    }

    TempCwd cwd;
    sim::SimHost host{sim::detectorHostOptions(1, kSeed)};
    Equalization eq{0};
    RecordingSink sink;
};

TEST_F(OnTheModel, ANoiseSweepFindsEachPixelJustBelowItsTrueEdge) {
    // The digital test runs before the tap is wrapped, so its frame is not among those recorded,
    // and it leaves pixelConfig holding each pixel's count-enable bit.
    ASSERT_EQ(eq.digitalTest(), 0);
    setHostTable(FrameTap::wrap(host.table()));
    std::vector<bool> swept(kPixels);
    // pixelConfig holds two entries per pixel; the count-enable bit is read from the first of
    // them.
    for (int i = 0; i < kPixels; ++i) swept[i] = eq.pixelConfig[2 * i] & pixel::kCountEnable;
    EdgeMap edges(kPixels);
    // From 508 down to 0 in steps of -2 gives 508 / 2 + 1 = 255 thresholds, one frame each.
    ASSERT_EQ(eq.findThresholds(edges.data(), 508, 0, -2, 1), 0);
    ASSERT_EQ(FrameTap::frames.size(), 255u);

    EXPECT_EQ(edges, expectedFromFrames(swept, 10, 0));

    const auto truth = host.truth(0);
    ASSERT_TRUE(truth);
    const std::vector<int> bad = truth->badColumns();
    EXPECT_EQ(bad, (std::vector<int>{45, 203}));
    int close = 0, counted = 0;
    double bias = 0;
    for (int i = 0; i < kPixels; ++i) {
        if (std::count(bad.begin(), bad.end(), i % 256)) {
            ASSERT_EQ(edges[i], kNoEdge) << i;
            continue;
        }
        const double t = truth->edge(i);
        ++counted;
        bias += edges[i] - t;
        // An edge counts as close when it is at most half a step above the true edge and less than
        // 2.5 below it.
        if (edges[i] <= t + 0.5 && edges[i] > t - 2.5) ++close;
    }
    // Poisson counts near the level blur the crossing a little; the even thresholds put it up to 2 below.
    EXPECT_GT(close, counted * 0.98);
    EXPECT_NEAR(bias / counted, -1.0, 0.5);
}

TEST_F(OnTheModel, ATestPulseSweepFindsThePulseEdge) {
    ASSERT_EQ(eq.digitalTest(), 0);
    eq.useTP = true;
    eq.tpCount = 1000;
    EdgeMap edges(kPixels);
    // With test pulses on, 1000 per pixel, the sweep runs from 300 down to 100 in steps of -2.
    ASSERT_EQ(eq.findThresholds(edges.data(), 300, 100, -2, 2), 0);
    // The finder leaves the last sub-grid's pulses on; the truth is taken for those pixels.
    const auto truth = host.truth(0);
    int close = 0, pulsed = 0;
    for (int i = 0; i < kPixels; ++i) {
        // Only pulsed pixels outside bad columns are compared, each against the edge its model
        // predicts for pulse height tpHeight1.
        if (!truth->pulsed(i) || truth->inBadColumn(i)) continue;
        ++pulsed;
        const double t = truth->pulseEdge(i, eq.tpHeight1);
        if (std::fabs(edges[i] - t) <= 2.5) ++close;
    }
    EXPECT_GT(pulsed, 16000);
    EXPECT_GT(close, pulsed * 0.98);
}

TEST_F(OnTheModel, AnalogTuningFollowsTheSensedLevelsAndKeepsTheLastOne) {
    // eq.dacs is filled with the device's own 25 DAC values before the tuning starts.
    ASSERT_EQ(host.view().getDacs(0, eq.dacs.data(), kDacCount, 0), 0);
    host.clearJournal();
    double level = 0.8;
    // level is passed by reference and ends up as the last value sensed, as checked further down.
    eq.tuneDacToLevel(21, level, 256);

    std::vector<int> codes;
    for (const auto& line : journalLines(host, "call setDacs 0 25 0 -> 0 values")) {
        // Each setDacs line carries the 25 values after the word values; only DAC 21's code is
        // kept.
        std::istringstream in(line.substr(line.find("values") + 6));
        std::vector<int> v(25);
        for (auto& x : v) in >> x;
        codes.push_back(v[21]);
    }
    std::vector<double> sensed;
    for (const auto& line : journalLines(host, "call senseDac 0 21 0 -> 0 "))
        sensed.push_back(std::stod(line.substr(line.rfind(' ') + 1)));
    // Eight passes halve the move each time from 64 down to 1, starting at 128: a search over 256
    // codes.
    ASSERT_EQ(sensed.size(), 8u);
    ASSERT_GE(codes.size(), 8u);
    EXPECT_EQ(codes[0], 128);
    // Each pass moves by half the last move, away from the level just sensed.
    for (int k = 1; k < 8; ++k) {
        const int half = 128 >> k;
        // Example: code 128 senses 0.1 + 1.1 x 128 / 255, about 0.652, which is below 0.8, so the
        // next code is 128 + 64 = 192.
        EXPECT_EQ(codes[k], codes[k - 1] + (0.8 < sensed[k - 1] ? -half : half)) << k;
    }
    // Sensed 0.1 + 1.1 x code / 255: 0.8 lies near code 162.
    EXPECT_NEAR(codes.back(), 162, 1);
    EXPECT_NEAR(level, sensed.back(), 1e-6);
    EXPECT_EQ(host.truth(0)->dacs()[21], codes.back());

    host.clearJournal();
    double analog = 0.65;
    // The analog tuning makes 11 setDacAnalog and senseDac pairs, the first set to 0.75, and
    // leaves in analog the last value sensed, within 0.01 of the requested 0.65.
    eq.tuneDacAnalog(22, analog, 1.5, 1.5);
    std::vector<double> set;
    for (const auto& line : journalLines(host, "call setDacAnalog 0 22 ")) {
        double v = 0;
        std::sscanf(line.c_str(), "call setDacAnalog 0 22 %lf", &v);
        set.push_back(v);
    }
    ASSERT_EQ(set.size(), 11u);
    EXPECT_EQ(set[0], 0.75);
    const auto sensed22 = journalLines(host, "call senseDac 0 22 0 -> 0 ");
    ASSERT_EQ(sensed22.size(), 11u);
    EXPECT_NEAR(analog, std::stod(sensed22.back().substr(sensed22.back().rfind(' ') + 1)), 1e-6);
    EXPECT_NEAR(analog, 0.65, 0.01);
}

TEST_F(OnTheModel, TheRunsFirstStagesMeasureTheTrueEdgesWithThrnOffAndOn) {
    // The device as the initial sweeps leave it, taken when the THRN DAC optimisation begins; the run is then
    // aborted.
    std::optional<sim::detector::DetectorTruth> truth;
    // The truth is taken once, at the first report of the THRN optimisation stage, and the abort
    // requested there makes runEqualization answer -1.
    sink.onStage = [&](const EqualizationReport& r) {
        if (r.stageText == "Optimizing THRN" && !truth) {
            truth = host.truth(0);
            eq.requestAbort();
        }
    };
    ASSERT_EQ(eq.runEqualization(), -1);
    EXPECT_EQ(sink.stageTexts(), (std::vector<std::string>{"Started", "Digital test", "Scan all pixels THRN bit OFF",
                                                           "Scan all pixels THRN bit ON DAC=40", "Optimizing THRN"}));
    // The high voltage is set exactly once during the stages before the abort.
    EXPECT_EQ(journalLines(host, "call setHwItem 0 HV -> 0").size(), 1u);
    for (int c = 0; c < 256; ++c) EXPECT_EQ(eq.badColumns[c], c == 45 || c == 203 ? 1 : 0) << c;

    // The device then held THRN on for every pixel, at THRN DAC 40.
    ASSERT_TRUE(truth);
    // DAC 13 holds 40 here, the value named in the stage text of the second sweep.
    ASSERT_EQ(truth->dacs()[13], 40);
    const std::string dir = "Equalization/SPM/HGM/NoiseFloor/THL/";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 4u);
    // The device name is cut from the first file after sorting; with these four suffixes that is
    // the _noiseThr1.txt file, since noiseThr sorts before step.
    const std::string device = names[0].substr(0, names[0].find("_noiseThr1.txt"));
    for (const char* suffix : {"_noiseThr1.txt", "_noiseThr2.txt", "_step1.txt", "_step2.txt"})
        EXPECT_TRUE(std::filesystem::exists(dir + device + suffix)) << suffix;
    EdgeMap off(kPixels), on(kPixels);
    ASSERT_TRUE(readListFile(off.data(), "%s%s_step1.txt", dir.c_str(), device.c_str()));
    ASSERT_TRUE(readListFile(on.data(), "%s%s_step2.txt", dir.c_str(), device.c_str()));
    double offBias = 0, onBias = 0;
    int n = 0;
    for (int i = 0; i < kPixels; ++i) {
        if (eq.badColumns[i % 256]) continue;  // the whole column, also its rows that still work
        offBias += off[i] - truth->edge(i, sim::detector::Trim{0, false});
        onBias += on[i] - truth->edge(i, sim::detector::Trim{0, true});
        ++n;
    }
    // Both sweeps sit about one threshold below the model's edges for trim 0 with THRN off and on,
    // the same bias as the plain noise sweep.
    EXPECT_NEAR(offBias / n, -1.0, 0.5);
    EXPECT_NEAR(onBias / n, -1.0, 0.5);
}

TEST_F(OnTheModel, HostFailuresAreLoggedAndTheDeviceReturnsToTheLowThresholdInSinglePixelMode) {
    struct Case {
        const char* operation;
        bool useTP;
        const char* message;
    } cases[] = {
        {"performDigitalTest", false, "Digital test failed"},
        {"readFrameData", false, "Reading result frame of digital test failed."},
        {"getPixelConfig", false, "Error getting pixel configuration"},
        {"getDacs", false, "Error getting DACs"},
        {"setPixelConfig", false, "Error settings PixCfg"},
        {"performAcquisition", false, "Error performing acquisition"},
        {"performTestPulseAcquisition", true, "Error performing TP acquisition"},
        {"getFrame", false, "Error getting frame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        Equalization e(0);
        e.progressSink = &sink;
        // Threshold selection and mode are set to 1, so the final setReadoutSettings with all
        // zeros shows a reset of the device, while the object's own fields stay at 1.
        e.thresholdSelect = 1;
        e.acqMode = 1;
        e.useTP = c.useTP;
        host.clearJournal();
        // Next makes only the next call of this operation fail, so each case injects a single
        // failure into a fresh run.
        host.setFailure(c.operation, sim::FailureMode::Next);
        EXPECT_EQ(e.runEqualization(), -1);
        const auto logs = journalLines(host, "log ");
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0], std::string("log TrimLib: \"") + c.message + "\"");
        const auto settings = journalLines(host, "call setReadoutSettings 0 ");
        ASSERT_FALSE(settings.empty());
        EXPECT_EQ(settings.back(), "call setReadoutSettings 0 mode=0 counter=0 threshold=0 -> 0");
        EXPECT_EQ(e.thresholdSelect, 1);  // the device is reset, the choice kept
        EXPECT_EQ(e.acqMode, 1);
    }
}

}  // namespace
}  // namespace trimlib
