// Acquisitions through telectl count through the simulated device's detector model: its DACs, pixel configuration
// and illumination, as a client sees them in the frame files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "AcquisitionSupport.h"
#include "sim/Console.h"
#include "sim/detector/DetectorModel.h"

namespace telectl::test {
namespace {

using Frame = std::vector<std::uint32_t>;

class DetectorFrames : public ::testing::Test {
protected:
    PluginHarness harness;
    ScratchDirectory scratch;
    StatusClient status{harness};
    std::unique_ptr<LineClient> client = harness.connectCommand();
    sim::Console console{harness.host()};
    std::string device0 = deviceName(*client, 0);

    void SetUp() override {
        expectOk(*client, "setval 0 ACQ_FileOutputEnabled=TRUE");
        expectOk(*client, "setval 0 ACQ_FileOutputMode=3");  // binary matrix of 32-bit counts
        expectOk(*client, "setval 0 ACQ_FileName=" + scratch.hostName("run.bin"));
        expectOk(*client, "setval 0 ACQ_AcqCount=1");
    }

    void beam(const std::string& words) {
        ASSERT_EQ(console.execute("beam 0 " + words).lines, std::vector<std::string>{"ok"}) << words;
    }

    /// One frame of the given time at the given THL, as the host wrote it.
    Frame acquire(double seconds, int thl, int acqType = 0) {
        expectOk(*client, "setval 0 ACQ_AcqTime=" + std::to_string(seconds));
        expectOk(*client, "setval 0 ACQ_AcqType=" + std::to_string(acqType));
        expectOk(*client, "setval 0 DACV_THL[0]=" + std::to_string(thl));
        EXPECT_EQ(client->request("start 0"), Lines{"+OK"});
        status.readUntil(device0, "ACQ_STATUS: finished");
        Frame frame(sim::detector::kPixels);
        const std::string bytes = fileBytes(scratch.path / "run0.bin");
        EXPECT_EQ(bytes.size(), frame.size() * 4);
        if (bytes.size() == frame.size() * 4) std::memcpy(frame.data(), bytes.data(), bytes.size());
        return frame;
    }

    /// The pixels whose counters work (not in the rows of a broken column).
    std::vector<int> workingPixels() {
        const auto truth = harness.host().truth(0);
        std::vector<int> pixels;
        for (int p = 0; p < sim::detector::kPixels; ++p)
            if (!truth->inBadColumn(p)) pixels.push_back(p);
        return pixels;
    }

    double meanOf(const Frame& frame, const std::vector<int>& pixels) {
        double sum = 0;
        for (int p : pixels) sum += frame[p];
        return sum / static_cast<double>(pixels.size());
    }

    void setPixelConfig(std::vector<std::uint8_t> image) {
        ASSERT_EQ(harness.host().view().setPixelConfig(0, image.data(), static_cast<std::int32_t>(image.size()), 0), 0);
    }
};

TEST_F(DetectorFrames, ThresholdScanWithTheBeamOffShowsEachPixelsNoiseEdge) {
    beam("off");
    const double seconds = 0.05;
    const std::uint32_t level = 10;
    std::vector<Frame> scan(31);  // THL 30 down to 0
    for (int thl = 30; thl >= 0; --thl) scan[thl] = acquire(seconds, thl);

    const auto pixels = workingPixels();
    const auto edges = harness.host().truth(0)->edges({seconds, level});
    std::size_t onEdge = 0, manyBelow = 0, noneAbove = 0;
    for (int p : pixels) {
        int edge = -1;  // the highest threshold counting above the level
        for (int thl = 30; thl >= 0 && edge < 0; --thl)
            if (scan[thl][p] > level) edge = thl;
        // Near the edge the expected count is near the level, and a count exceeds it about half the time: the scan's
        // edge lies within two steps of the true one.
        onEdge += edge >= 0 && std::abs(edge - edges[p]) < 2.0;
        manyBelow += edge >= 3 && scan[edge - 3][p] > 1000;
        noneAbove += edge >= 0 && edge + 4 <= 30 && scan[edge + 4][p] == 0;
    }
    const double n = static_cast<double>(pixels.size());
    EXPECT_GT(onEdge / n, 0.99) << "the scan's edges are the model's";
    EXPECT_GT(manyBelow / n, 0.99) << "three steps below the edge the noise counts in thousands";
    EXPECT_GT(noneAbove / n, 0.99) << "four steps above it nothing counts";
    EXPECT_EQ(meanOf(scan[30], pixels), 0.0);
}

TEST_F(DetectorFrames, FlatBeamCountsGrowWithTheTimeAndVanishAboveTheEnergy) {
    struct Case {
        const char* beam;
        double seconds;
        int thl;
        double mean;  // photons a working pixel, expected
    };
    const Case cases[] = {
        {"flat 20000 60", 0.01, 40, 200},  // between the noise edges (about 12) and the photon edges (about 68)
        {"flat 20000 60", 0.04, 40, 800},  {"flat 20000 60", 0.04, 90, 0},  // above the energy
        {"flat 20000 100", 0.04, 90, 800}, {"off", 0.04, 40, 0},
    };
    const auto pixels = workingPixels();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.beam) + " " + std::to_string(c.seconds) + " s THL " + std::to_string(c.thl));
        beam(c.beam);
        const double mean = meanOf(acquire(c.seconds, c.thl), pixels);
        EXPECT_NEAR(mean, c.mean, c.mean * 0.01);
    }
}

TEST_F(DetectorFrames, MaskedPixelsCountNeitherPhotonsNorNoise) {
    beam("flat 20000 60");
    auto image = sim::detector::DetectorModel::resetImage();
    std::vector<int> masked;
    for (int row = 100; row < 110; ++row)
        for (int column = 60; column < 70; ++column) masked.push_back(row * 256 + column);
    for (int p : masked) image[2 * p] &= static_cast<std::uint8_t>(~sim::detector::kCountEnable);
    setPixelConfig(image);
    for (int thl : {40, 8}) {  // photons; the noise around the noise means
        SCOPED_TRACE(thl);
        const Frame frame = acquire(0.01, thl);
        for (int p : masked) EXPECT_EQ(frame[p], 0u) << "pixel " << p;
        EXPECT_GT(frame[99 * 256 + 65] + frame[110 * 256 + 65] + frame[105 * 256 + 59] + frame[105 * 256 + 70], 0u)
            << "the neighbours count";
    }
}

TEST_F(DetectorFrames, TestPulseAcquisitionCountsThePulsesOfThePulsedPixels) {
    beam("off");
    auto image = sim::detector::DetectorModel::resetImage();
    const auto pixels = workingPixels();
    std::vector<int> pulsed, quiet;
    for (int p : pixels) (p % 7 == 0 ? pulsed : quiet).push_back(p);
    for (int p : pulsed) image[2 * p] &= static_cast<std::uint8_t>(~sim::detector::kTestPulseOff);
    setPixelConfig(image);
    struct Case {
        int vtpref;  // pulses of 0.1 V + 1.1 V x code / 4095, 10 mV a threshold step
        int thl;
        double pulsedMean;
    };
    // 0.01 s of pulses at 100 kHz: 1000 pulses.
    for (const Case& c : {Case{2048, 40, 1000}, Case{2048, 100, 0}, Case{4095, 100, 1000}}) {
        SCOPED_TRACE("VTpRef " + std::to_string(c.vtpref) + " THL " + std::to_string(c.thl));
        expectOk(*client, "setval 0 DACV_VTpRef[0]=" + std::to_string(c.vtpref));
        const Frame frame = acquire(0.01, c.thl, 3);
        EXPECT_EQ(meanOf(frame, pulsed), c.pulsedMean);
        EXPECT_EQ(meanOf(frame, quiet), 0.0);
    }
}

}  // namespace
}  // namespace telectl::test
