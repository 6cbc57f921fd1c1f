// The acquisition engine behind "StartAcq", "AbortAcq" and "GetAcqProgress", and the frame files it writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "sim/Console.h"
#include "sim/FrameNaming.h"
#include "sim/FrameWriter.h"
#include "sim/SimHost.h"
#include "sim/tests/TestSupport.h"

namespace {

using namespace simtest;
using ::testing::ElementsAre;

// ---- names ----------------------------------------------------------------------------------------------

// The names themselves are the host's one rule (host/tests); the simulated host writes them as local paths.
TEST(FrameNaming, HostNamesBecomeLocalPaths) {
    // A host-style name with backslashes is expected to come back as a path with forward slashes,
    // keeping its drive prefix.
    EXPECT_EQ(sim::localPath("C:\\data\\run.txt"), std::filesystem::path("C:/data/run.txt"));
}

// ---- frame files ----------------------------------------------------------------------------------------

TEST(FrameWriter, FilesHaveTheModesLayoutAndCutShortWritesFail) {
    // The frame is 256 x 256 counts; each index divisible by 3 is zero and every other index gets
    // i * 7919 mod 100000. That is never zero for 0 < i < 65536, because 7919 shares no factor
    // with 100000, so nonZero comes to 65536 - 21846 = 43690.
    std::vector<std::uint32_t> a(65536);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = i % 3 ? static_cast<std::uint32_t>(i * 7919 % 100000) : 0;
    std::size_t nonZero = 0;
    for (auto c : a) nonZero += c ? 1 : 0;

    TempDir dir;
    struct Case {
        std::int32_t mode;
        // Binary modes are checked by their byte size, text modes by their line count.
        std::uintmax_t size;  // 0: text, checked by lines
        std::size_t lines;
    };
    // Mode 0 expects one line per row (256). Modes 1 and 2 expect one line per non-zero pixel.
    // Mode 3 expects four bytes for every pixel (262144). Modes 4 and 5 expect eight bytes per
    // non-zero pixel (43690 * 8 = 349520).
    for (const Case& c : {Case{0, 0, 256}, Case{1, 0, nonZero}, Case{2, 0, nonZero}, Case{3, 65536 * 4, 0},
                          Case{4, nonZero * 8, 0}, Case{5, nonZero * 8, 0}}) {
        SCOPED_TRACE(c.mode);
        const auto path = dir.path() / ("frame" + std::to_string(c.mode));
        ASSERT_TRUE(sim::writeFrameData(path, a, c.mode));
        if (c.size) {
            EXPECT_EQ(std::filesystem::file_size(path), c.size);
            continue;
        }
        std::ifstream in(path);
        std::string line, first;
        std::size_t lines = 0;
        while (std::getline(in, line)) first = lines++ ? first : line;
        EXPECT_EQ(lines, c.lines);
        // In the text layout, the first line must hold the first 256 counts of the frame, in
        // order.
        if (c.mode == 0) {
            std::istringstream words(first);
            std::uint32_t v, n = 0;
            while (words >> v) EXPECT_EQ(v, a[n++]);
            EXPECT_EQ(n, 256u);
        }
    }
    // Mode 6 is expected to report success without creating any file.
    ASSERT_TRUE(sim::writeFrameData(dir.path() / "none", a, 6));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "none"));
    // The writer fails when the parent directory is absent; it does not create it.
    EXPECT_FALSE(sim::writeFrameData(dir.path() / "missing" / "dir" / "f", a, 0));

    // Cut short, as on a full disk: half the bytes stay and the write reports it.
    std::string why;
    // The trailing true asks for a cut-short write. Mode 3's 262144 bytes stop at half, 131072,
    // and the reason carries both numbers.
    EXPECT_FALSE(sim::writeFrameData(dir.path() / "short", a, 3, &why, true));
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "short"), 65536u * 2);
    EXPECT_THAT(why, ::testing::HasSubstr("cut short at 131072 of 262144 bytes"));
    // The whole picture is written first so the cut-short picture of the same counts can be
    // compared against half its size.
    ASSERT_TRUE(sim::writeFramePicture(dir.path() / "full.png", a));
    EXPECT_FALSE(sim::writeFramePicture(dir.path() / "short.png", a, &why, true));
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "short.png"),
              std::filesystem::file_size(dir.path() / "full.png") / 2);
}

// pictureScale picks the count drawn as white.
TEST(FrameWriter, PictureIsWhiteAtTheLargestCountLeavingOutAFewOutliers) {
    struct Case {
        const char* label;
        std::uint32_t bulk;       // every pixel's count but the few below
        std::uint32_t brightest;  // the count of `few` pixels
        std::size_t few;
        std::uint32_t white;
    };
    // 1000 pixels at 150 still set white to 150, while 300 pixels at 4000 over a bulk of 100 count
    // as outliers and are left out. With a zero bulk those 300 are all that counted, so they set
    // white. An all-zero frame gives 1, not 0.
    const Case cases[] = {
        {"smooth frame: its largest count", 100, 150, 1000, 150},
        {"a broken column far above: the others' largest", 100, 4000, 300, 100},
        {"dark frame: whatever counted", 0, 4000, 300, 4000},
        {"nothing counted", 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::uint32_t> counts(65536, c.bulk);
        for (std::size_t i = 0; i < c.few; ++i) counts[i * 61] = c.brightest;  // 61 x 999 stays inside the frame
        EXPECT_EQ(sim::pictureScale(counts), c.white);
    }
}

// ---- the engine through the device module ---------------------------------------------------------------

class AcquisitionTest : public ::testing::Test {
protected:
    // Each test gets its own temporary directory, with the host's configuration under "cfg" and
    // frames under "out".
    TempDir dir;
    sim::SimHost host{quietOptions(dir.path() / "cfg")};
    host::HostView h = host.view();

    // The recorder plugin must load before any call, since recorderEvents reads the events it
    // received.
    void SetUp() override { ASSERT_EQ(host.loadPlugin(recorderPath()), 0); }

    template <class Block>
    void set(const std::string& name, std::int32_t device, const Block& block) {
        // Wraps the block with the device index and calls "Set" plus the block's name in
        // "dtxctrlui"; a failure names the block.
        host::SetRecord<Block> record{device, block};
        ASSERT_EQ(h.callFunction("dtxctrlui", ("Set" + name).c_str(), &record, nullptr), 0) << name;
    }
    std::int32_t call(const char* function, std::int32_t device) {
        // StartAcq and AbortAcq take the device index as their only argument and return 0 or -1.
        return h.callFunction("dtxctrlui", function, &device, nullptr);
    }
    host::AcqProgress progress(std::int32_t device) {
        host::AcqProgress p{};
        // Progress is read through the "jdtxctrlui" module, not "dtxctrlui".
        EXPECT_EQ(h.callFunction("jdtxctrlui", "GetAcqProgress", &device, &p), 0);
        return p;
    }
    bool waitReady(std::int32_t device) {
        std::int32_t ready = 0;
        // True only when the wait itself returns 0 and reports the device ready (1) within the
        // 20000 timeout.
        return h.waitDeviceReady(device, &ready, 20000) == 0 && ready == 1;
    }
    /// Files under the output directory, relative, sorted.
    std::set<std::string> outputFiles() {
        std::set<std::string> files;
        for (auto& e : std::filesystem::recursive_directory_iterator(dir.path() / "out"))
            if (e.is_regular_file()) files.insert(e.path().lexically_relative(dir.path() / "out").generic_string());
        return files;
    }
    // Builds a host-style name, with a backslash before the file name, that the engine turns into
    // a local path under "out".
    std::string hostName(const std::string& name) { return (dir.path() / "out").string() + "\\" + name; }
};

TEST_F(AcquisitionTest, WritesFramesAndPicturesUnderTheNamesOfEachMode) {
    struct Case {
        const char* label;
        host::AcqPars acq;
        host::AcqRepeat repeat;
        host::RepOutputPars output;
        std::set<std::string> files;
    };
    // Two plain frames give run0 and run1. Repeats with a file suffix add _r<repetition>_<frame>.
    // The integral case uses three-digit suffixes such as _r010. Separated directories put each
    // repetition in its own three-digit directory. Eleven frames force two-digit numbers.
    const std::vector<Case> cases = {
        {"no repeats", {0, 2, 0.001}, {0, 3, 0.0}, {0, 0, 0}, {"run0.txt", "run0.png", "run1.txt", "run1.png"}},
        {"file suffix, frames",
         {0, 2, 0.001},
         {1, 2, 0.0},
         {0, 0, 0},
         {"run_r0_0.txt", "run_r0_0.png", "run_r0_1.txt", "run_r0_1.png", "run_r1_0.txt", "run_r1_0.png",
          "run_r1_1.txt", "run_r1_1.png"}},
        {"file suffix, integral",
         {1, 2, 0.001},
         {1, 2, 0.0},
         {0, 2, 0},
         {"run_r000.txt", "run_r000.png", "run_r001.txt", "run_r001.png", "run_r010.txt", "run_r010.png",
          "run_r011.txt", "run_r011.png"}},
        {"separated directories",
         {0, 1, 0.001},
         {1, 2, 0.0},
         {1, 3, 0},
         {"000/run0.txt", "000/run0.png", "001/run0.txt", "001/run0.png"}},
        {"frame width", {0, 11, 0.0}, {0, 1, 0.0}, {0, 0, 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Clearing "out" before each case makes the file set show only that run's names.
        std::filesystem::remove_all(dir.path() / "out");
        std::filesystem::create_directories(dir.path() / "out");
        const std::string fileName = hostName("run.txt");
        set("AcqPars", 0, c.acq);
        set("AcqRepeat", 0, c.repeat);
        set("RepOutputPars", 0, c.output);
        set("RawOutput", 0, host::RawOutput{1, 0, const_cast<char*>(fileName.c_str())});
        ASSERT_EQ(call("StartAcq", 0), 0);
        // Files are listed only after the device is ready again, so every frame and picture of the
        // run is on disk.
        ASSERT_TRUE(waitReady(0));
        auto files = outputFiles();
        if (c.files.empty()) {  // eleven frames: two-digit numbers, 00 to 10
            EXPECT_EQ(files.size(), 22u);
            EXPECT_EQ(files.count("run00.png") + files.count("run10.txt"), 2u);
            continue;
        }
        EXPECT_EQ(files, c.files);
    }

    // The files are a 256-line ASCII matrix and a 256 x 256 PNG.
    std::ifstream text(dir.path() / "out" / "run00.txt");
    std::size_t lines = 0;
    for (std::string line; std::getline(text, line);) ++lines;
    EXPECT_EQ(lines, 256u);
    std::ifstream png(dir.path() / "out" / "run10.png", std::ios::binary);
    unsigned char header[24] = {};
    png.read(reinterpret_cast<char*>(header), sizeof header);
    // Bytes 1 to 3 of a PNG file spell "PNG". The IHDR width and height are big-endian at bytes 16
    // to 19 and 20 to 23; only their low two bytes are checked.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header) + 1, 3), "PNG");
    EXPECT_EQ(header[18] * 256 + header[19], 256) << "width";
    EXPECT_EQ(header[22] * 256 + header[23], 256) << "height";
}

// Device 1 runs 3 frames twice, with a 0.3 delay between repetitions, and writes no frames.
TEST_F(AcquisitionTest, RunReportsProgressEventsAndCompletion) {
    set("AcqPars", 1, host::AcqPars{0, 3, 0.001});
    set("AcqRepeat", 1, host::AcqRepeat{1, 2, 0.3});
    ASSERT_EQ(call("StartAcq", 1), 0);
    std::int32_t ready = -1;
    // A zero timeout only polls, so right after StartAcq the device reads as busy (0).
    ASSERT_EQ(h.waitDeviceReady(1, &ready, 0), 0);
    EXPECT_EQ(ready, 0) << "busy while acquiring";
    EXPECT_EQ(progress(1).active, 1u);
    ASSERT_TRUE(waitReady(1));

    const auto done = progress(1);
    EXPECT_EQ(done.active, 0u);
    // At the end, acqIndex counts the 3 frames, repetition is 2, and both progress values are
    // exactly 1.0.
    EXPECT_EQ(done.acqIndex, 3u);
    EXPECT_EQ(done.repetition, 2);
    EXPECT_EQ(done.acqProgress, 1.0);
    EXPECT_EQ(done.totalProgress, 1.0);
    EXPECT_GE(done.totalTime, 0.3) << "the repeat delay was waited";
    // Waiting for the acquisition end and then for host idleness lets the completion event reach
    // the recorder before the events are read.
    ASSERT_TRUE(host.waitAcquisitionEnd(1, 20s));
    host.waitIdle();
    EXPECT_THAT(recorderEvents(host), ElementsAre("AcqStarted 1", "AcqCompleted 1 ready=1"));
    EXPECT_EQ(host.journalLog().count("frame", ""), 0u) << "raw output disabled: no frame files";

    // "Continue" numbers the repetitions on from the last run.
    set("RepOutputPars", 1, host::RepOutputPars{0, 0, 1});
    ASSERT_EQ(call("StartAcq", 1), 0);
    EXPECT_GE(progress(1).repetition, 2);
    ASSERT_TRUE(waitReady(1));
    EXPECT_EQ(progress(1).repetition, 4);
}

TEST_F(AcquisitionTest, AbortStopsARunningAcquisitionAndFreesTheDevice) {
    set("AcqPars", 0, host::AcqPars{0, 2, 0.005});
    set("AcqRepeat", 0, host::AcqRepeat{1, 0, 0.0});  // repeats without end
    ASSERT_EQ(call("StartAcq", 0), 0);
    // A start on a running device is refused with -1.
    EXPECT_EQ(call("StartAcq", 0), -1) << "already running";
    ASSERT_TRUE(eventually([&] { return progress(0).repetition >= 3; }, 20s)) << "endless repeats keep counting";
    const auto running = progress(0);
    EXPECT_EQ(running.active, 1u);
    EXPECT_EQ(running.totalProgress, 0.0) << "no total for an endless run";
    EXPECT_GT(running.totalTime, 0.0);

    // Abort returns only once the run has stopped: progress is inactive and a zero-timeout wait
    // already sees ready.
    ASSERT_EQ(call("AbortAcq", 0), 0);
    const auto stopped = progress(0);
    EXPECT_EQ(stopped.active, 0u);
    std::int32_t ready = 0;
    ASSERT_EQ(h.waitDeviceReady(0, &ready, 0), 0);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(call("AbortAcq", 0), 0) << "aborting an idle device is harmless";
    // Device 7 does not exist, so both calls give -1.
    EXPECT_EQ(call("AbortAcq", 7), -1);
    EXPECT_EQ(call("StartAcq", 7), -1);
    host.waitIdle();
    // An aborted run is still announced as completed, with ready=1.
    EXPECT_THAT(recorderEvents(host), ElementsAre("AcqStarted 0", "AcqCompleted 0 ready=1"));

    // A device can be acquiring when the host shuts down: the run is stopped first and still announced.
    set("AcqPars", 0, host::AcqPars{0, 1000, 0.01});
    ASSERT_EQ(call("StartAcq", 0), 0);
    host.start();
    host.shutdown();
    // The second AcqStarted comes before "Start 0", and the run's completion comes before "Exit
    // 0".
    EXPECT_THAT(recorderEvents(host), ElementsAre("AcqStarted 0", "AcqCompleted 0 ready=1", "AcqStarted 0", "Start 0",
                                                  "AcqCompleted 0 ready=1", "Exit 0"));
}

TEST_F(AcquisitionTest, InjectedWriteFailuresCutFilesShortAndAreLogged) {
    std::filesystem::create_directories(dir.path() / "out");
    const std::string fileName = hostName("run.bin");
    set("AcqPars", 0, host::AcqPars{0, 2, 0.001});
    set("RawOutput", 0, host::RawOutput{1, 3, const_cast<char*>(fileName.c_str())});
    sim::Console console(host);
    // Each "next" failure hits only the next write of its kind: frame 0's data file and the first
    // picture written after it.
    ASSERT_EQ(console.execute("fail WriteFrame next").lines, std::vector<std::string>{"ok"});
    ASSERT_EQ(console.execute("fail WritePicture next").lines, std::vector<std::string>{"ok"});
    ASSERT_EQ(call("StartAcq", 0), 0);
    ASSERT_TRUE(waitReady(0));
    ASSERT_TRUE(host.waitAcquisitionEnd(0, 20s));

    // Frame 0: its data file cut short, and no picture; frame 1: its data file whole, its picture cut short.
    const auto out = dir.path() / "out";
    EXPECT_EQ(std::filesystem::file_size(out / "run0.bin"), 65536u * 2);
    EXPECT_FALSE(std::filesystem::exists(out / "run0.png"));
    EXPECT_EQ(std::filesystem::file_size(out / "run1.bin"), 65536u * 4);
    // whole.png is drawn from the detector's current frame, which after the run is frame 1, and
    // gives the size a whole run1.png would have.
    ASSERT_TRUE(host.withDevice(0, [&](sim::SimDevice& d) {
        return sim::writeFramePicture(out / "whole.png", d.detector.frame()) ? 0 : -1;
    }) == 0);
    EXPECT_EQ(std::filesystem::file_size(out / "run1.png"), std::filesystem::file_size(out / "whole.png") / 2);
    // Each of the two failures is journaled once under "frame" and once under "log".
    EXPECT_EQ(host.journalLog().count("frame", "0 failed: cannot write"), 2u);
    EXPECT_EQ(host.journalLog().count("log", "corvane-sim: device 0: cannot write"), 2u);
    EXPECT_EQ(host.journalLog().count("frame", "0 " + hostName("run")), 0u) << "no frame written whole";
}

TEST(Acquisition, FramesAreTheDetectorModelsAndRepeatForASeed) {
    TempDir dir;
    // Two hosts of one seed, one run each: the same counts, which getFrame also gives.
    std::vector<std::uint32_t> frames[2];
    // Both hosts are built from the same options, so the test expects identical counts from them.
    for (auto& frame : frames) {
        sim::SimHost host(quietOptions(dir.path() / "cfg"));
        auto h = host.view();
        host::SetRecord<host::AcqPars> acq{0, host::AcqPars{0, 2, 0.002}};
        const std::string fileName = (dir.path() / "out").string() + "\\run.bin";
        host::SetRecord<host::RawOutput> raw{0, host::RawOutput{1, 3, const_cast<char*>(fileName.c_str())}};
        ASSERT_EQ(h.callFunction("dtxctrlui", "SetAcqPars", &acq, nullptr), 0);
        ASSERT_EQ(h.callFunction("dtxctrlui", "SetRawOutput", &raw, nullptr), 0);
        std::int32_t device = 0, ready = 0;
        ASSERT_EQ(h.callFunction("dtxctrlui", "StartAcq", &device, nullptr), 0);
        ASSERT_EQ(h.waitDeviceReady(0, &ready, 20000), 0);
        ASSERT_TRUE(host.waitAcquisitionEnd(0, 20s));
        frame.resize(65536);
        std::ifstream in(dir.path() / "out" / "run1.bin", std::ios::binary);
        // Raw mode 3 stores the 65536 counts as four bytes each, read here straight into the
        // vector.
        in.read(reinterpret_cast<char*>(frame.data()), 65536 * 4);
        ASSERT_TRUE(in);
        in.close();  // Windows removes no open file
        std::vector<std::uint32_t> last(65536);
        ASSERT_EQ(h.getFrame(0, last.data(), 65536), 0);
        EXPECT_EQ(last, frame) << "one detector: the run's last frame is the device's last frame";
        // Removing "out" keeps the second host from finding the first host's run1.bin.
        std::filesystem::remove_all(dir.path() / "out");
    }
    EXPECT_EQ(frames[0], frames[1]);
    // The default beam: a spot on the centre, nothing counting far out (bar the broken columns) at THL 100.
    EXPECT_GT(frames[0][128 * 256 + 128], 100u);
    EXPECT_EQ(frames[0][10 * 256 + 10], 0u);
}

// An injected StartAcq failure returns -1 and leaves no progress, no busy device and no events.
TEST_F(AcquisitionTest, InjectedStartFailureStartsNothing) {
    host.setFailure("StartAcq", sim::FailureMode::Next);
    EXPECT_EQ(call("StartAcq", 0), -1);
    EXPECT_EQ(progress(0).active, 0u);
    EXPECT_FALSE(host.isBusy(0));
    host.waitIdle();
    EXPECT_TRUE(recorderEvents(host).empty());
}

}  // namespace
