// The procedure's start, digital test and initial sweeps against a rule-driven detector (FakeHost).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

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
using test::readFile;
using test::RecordingSink;
using test::TempCwd;

const fs::path kDefaultDir = "Equalization/SPM/HGM/NoiseFloor/THL";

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
};

TEST_F(Procedure, DefaultRunSweepsThrnOffAndOnAndWritesTheirFiles) {
    ASSERT_EQ(eq.runEqualization(), 0);
    EXPECT_EQ(sink.stageTexts(), (std::vector<std::string>{"Started", "Digital test", "Scan all pixels THRN bit OFF",
                                                           "Scan all pixels THRN bit ON DAC=40"}));
    EXPECT_EQ(fake.hvIndexWritten, 1);
    EXPECT_EQ(fake.hv, 90.0);
    EXPECT_EQ(fake.acquiredAt.size(), 2u * 255u);
    EXPECT_EQ(fake.dacs[13], 40);
    EXPECT_EQ(eq.outputPrefix, (kDefaultDir / "W7_C4").string());
    for (const char* name : {"W7_C4_noiseThr1.txt", "W7_C4_step1.txt", "W7_C4_noiseThr2.txt", "W7_C4_step2.txt"})
        EXPECT_TRUE(fs::exists(kDefaultDir / name)) << name;

    // The THRN-off edges: 12..9 round down to even thresholds; the bad column has none.
    const std::string list = readFile(kDefaultDir / "W7_C4_step1.txt");
    EXPECT_EQ(list.substr(0, 12), "8\n10\n10\n511\n");  // pixel 3 is in column 3
    EXPECT_EQ(list.size(), readFile(kDefaultDir / "W7_C4_step2.txt").size());
    EXPECT_EQ(eq.badColumns[3], 1);
    EXPECT_EQ(std::count(eq.badColumns.begin(), eq.badColumns.end(), 1), 1);

    // Every pixel ends with THRN on and adjustment 0, in high gain.
    for (int i = 0; i < kPixels; ++i) {
        ASSERT_TRUE(pixel::thrnOn(eq.pixelConfig.get(), i, 0));
        ASSERT_EQ(pixel::adjustment(eq.pixelConfig.get(), i, 0), 0);
        ASSERT_TRUE(eq.pixelConfig[2 * i] & pixel::kHighGain);
    }
    // All reports came from this thread.
    for (const auto& id : sink.threads) ASSERT_EQ(id, std::this_thread::get_id());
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
    EXPECT_EQ(sink.stageTexts()[5], "Digital test");
}

TEST_F(Procedure, PrefixFollowsModesAndDeviceName) {
    eq.acqMode = 1;
    eq.highGainMode = false;
    eq.useTP = true;
    eq.thresholdSelect = 1;
    fake.deviceName = "D";
    eq.makeOutputPrefix();
    EXPECT_EQ(eq.outputPrefix, "Equalization/CSM/LGM/TP/THH/D");
    EXPECT_TRUE(fs::is_directory("Equalization/CSM/LGM/TP/THH"));

    // No device information: names start with the suffix.
    Equalization plain(0);
    fake.deviceInfoFails = true;
    plain.makeOutputPrefix();
    EXPECT_EQ(plain.outputPrefix, kDefaultDir.string() + "/");

    // A separator in the device name stays inside the file name.
    fake.deviceInfoFails = false;
    fake.deviceName = "../up";
    plain.makeOutputPrefix();
    EXPECT_EQ(plain.outputPrefix, kDefaultDir.string() + "/.._up");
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
        EXPECT_EQ(e.thresholdSelect, 0);
        EXPECT_EQ(e.acqMode, 0);
        EXPECT_EQ(f.readoutSettings.back().operationMode, 0);
        EXPECT_EQ(f.readoutSettings.back().thresholdSelect, 0);
    }
}

TEST_F(Procedure, AFailedFirstSweepEndsTheRunAndAFailedSecondOneDoesNot) {
    fake.failAt("getFrame", 10, false);
    EXPECT_EQ(eq.runEqualization(), -1);
    EXPECT_EQ(fake.logs, std::vector<std::string>{"TrimLib|\"Error getting frame\""});
    EXPECT_EQ(sink.stageTexts().back(), "Scan all pixels THRN bit OFF");

    Equalization second(0);
    second.progressSink = &sink;
    fake.logs.clear();
    fake.failAt("getFrame", 255 + 10, false);  // inside the THRN-on sweep: its result is not tested
    EXPECT_EQ(second.runEqualization(), 0);
    EXPECT_EQ(fake.logs, std::vector<std::string>{"TrimLib|\"Error getting frame\""});
}

TEST_F(Procedure, AnAbortMidSweepEndsTheRunWithoutAMessage) {
    sink.onStep = [&](const FinderReport& r) {
        if (r.threshold == 200) eq.requestAbort();
    };
    EXPECT_EQ(eq.runEqualization(), -1);
    EXPECT_TRUE(fake.logs.empty());
    // The THRN-off sweep stops at 200; the THRN-on sweep still runs its first step, then sees the request.
    EXPECT_EQ(std::count(fake.acquiredAt.begin(), fake.acquiredAt.end(), 200), 1);
    EXPECT_EQ(fake.acquiredAt.back(), 508);
    EXPECT_EQ(sink.stageTexts().back(), "Scan all pixels THRN bit ON DAC=40");

    // The next run clears the request.
    sink.onStep = nullptr;
    EXPECT_EQ(eq.runEqualization(), 0);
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
    EXPECT_LT(fake.acquiredAt.size(), 2u * 255u);
}

TEST_F(Procedure, SavedEdgesReplaceTheInitialSweeps) {
    eq.initialScans = false;
    fs::create_directories(kDefaultDir);
    std::ofstream(kDefaultDir / "W7_C4_noiseThr1_low.txt") << "5\t6\t7\n";
    ASSERT_EQ(eq.runEqualization(), 0);
    EXPECT_TRUE(fake.acquiredAt.empty());
    EXPECT_EQ(sink.stageTexts(), (std::vector<std::string>{"Started", "Digital test"}));
    EXPECT_EQ(fake.count("getDacs"), 1);
}

TEST_F(Procedure, ALoadedMaskKeepsItsTrimsAndSkipsTheSweeps) {
    eq.optimizeLoadedMask = true;
    fake.config[2 * 10] = 0x01 | (7 << 3);  // THRN on, adjustment 8
    ASSERT_EQ(eq.runEqualization(), 0);
    EXPECT_TRUE(fake.acquiredAt.empty());
    EXPECT_EQ(pixel::adjustment(eq.pixelConfig.get(), 10, 0), 8);
    EXPECT_TRUE(pixel::thrnOn(eq.pixelConfig.get(), 10, 0));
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
