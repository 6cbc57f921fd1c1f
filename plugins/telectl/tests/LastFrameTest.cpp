// getlastframe: the picture of the last completed frame, found under the name the host gave it, as base64 text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "AcquisitionSupport.h"

namespace telectl::test {
namespace {

const std::string kD1 = "D1";

std::string padded(long long number, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld", width, number);
    return text;
}

/// The frame a client was last told about, from the report with the last completion: the host counts the frames of
/// the running repetition and the repetitions begun before it, and moves both at once when a repetition's last frame
/// is done. So a report at the full count (or back at 0) names the last frame of the repetition before.
struct CompletedFrame {
    long long acqIndex = -1;
    long long repetition = 0;
};

CompletedFrame lastCompleted(const Lines& messages) {
    CompletedFrame frame;
    for (const Report& report : reportsOf(messages)) {
        if (!report.has("ACQ_STATUS: OneAcqCompleted")) continue;
        const std::string acquisition = report.value("ACQ_Acquisition");
        const long long count = std::stoll(acquisition.substr(acquisition.find('/') + 1));
        frame.acqIndex = report.counter("ACQ_Acquisition");
        frame.repetition = std::max(report.counter("ACQ_Repetitions"), 0LL);
        if (report.counter("ACQ_Repetitions") >= 0 && (frame.acqIndex >= count || frame.acqIndex == 0)) {
            frame.acqIndex = count;
            frame.repetition -= 1;
        }
    }
    return frame;
}

/// Every line of a base64 text but the last holds 80 characters.
void expectTextLines(const Lines& reply) {
    for (std::size_t i = 0; i + 2 < reply.size(); ++i) EXPECT_EQ(reply[i].size(), 80u) << "line " << i;
}

/// A PNG's frame of `size` bytes (at least 20): its signature, filler, and the IEND chunk that ends every PNG.
std::string wholePng(std::size_t size) {
    return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(size - 20, '\0') +
           std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::size_t logCount(PluginHarness& harness, const std::string& fileName) {
    return harness.host().journalLog().count("log", "DtxDevice-lastframefile: " + fileName);
}

struct NamingCase {
    const char* name;
    std::vector<std::string> settings;  // NAME=VALUE for device 1
    // The picture file, relative to the scratch directory, of frame number `frame` of repetition `repetition`.
    std::function<std::string(long long frame, long long repetition)> picture;
};

void PrintTo(const NamingCase& c, std::ostream* os) {
    *os << c.name;
}

class LastFrameNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(LastFrameNaming, TextDecodesToThePictureOfTheLastCompletedFrame) {
    const NamingCase& c = GetParam();
    PluginHarness harness;
    ScratchDirectory scratch;
    StatusClient status(harness);
    auto client = harness.connectCommand();
    expectOk(*client, "setval 1 ACQ_FileOutputEnabled=TRUE");
    expectOk(*client, "setval 1 ACQ_FileName=" + scratch.hostName("run.txt"));
    for (const auto& setting : c.settings) expectOk(*client, "setval 1 " + setting);

    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    const CompletedFrame frame = lastCompleted(status.readUntil(kD1, "ACQ_STATUS: finished"));
    ASSERT_GE(frame.acqIndex, 1);

    const Lines reply = client->request("getlastframe 1");
    ASSERT_GE(reply.size(), 2u);
    ASSERT_EQ(reply.back(), "+OK") << reply.front();
    expectTextLines(reply);
    const auto bytes = decodeBase64(joinedText(reply));
    ASSERT_TRUE(bytes.has_value());
    const std::filesystem::path expected = scratch.path / c.picture(frame.acqIndex - 1, frame.repetition);
    ASSERT_TRUE(std::filesystem::exists(expected)) << expected;
    EXPECT_EQ(bytes->substr(0, 4), "\x89PNG");
    EXPECT_TRUE(*bytes == fileBytes(expected)) << "not the bytes of " << expected;
}

const std::vector<std::string> kRepeats = {"ACQ_RepeatEnabled=TRUE", "ACQ_RepeatCount=2", "ACQ_RepeatDelay=0.2",
                                           "ACQ_AcqCount=3", "ACQ_AcqTime=0.15"};

std::vector<std::string> with(std::vector<std::string> settings, std::initializer_list<std::string> more) {
    settings.insert(settings.end(), more);
    return settings;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, LastFrameNaming,
    ::testing::Values(
        NamingCase{"NoRepeat",
                   {"ACQ_AcqCount=12", "ACQ_AcqTime=0.1"},
                   [](long long f, long long) { return "run" + padded(f, 2) + ".png"; }},
        NamingCase{"FileSuffixFrames", with(kRepeats, {"ACQ_AcqType=0"}),
                   [](long long f, long long r) { return "run_r" + padded(r, 1) + "_" + padded(f, 1) + ".png"; }},
        NamingCase{"FileSuffixIntegral", with(kRepeats, {"ACQ_AcqType=1", "ACQ_RepeatDigits=4"}),
                   [](long long f, long long r) { return "run_r" + padded(r, 4) + padded(f, 1) + ".png"; }},
        NamingCase{"SeparatedDirectories", with(kRepeats, {"ACQ_RepeatOutputType=1", "ACQ_RepeatDigits=3"}),
                   [](long long f, long long r) { return padded(r, 3) + "/run" + padded(f, 1) + ".png"; }}),
    [](const ::testing::TestParamInfo<NamingCase>& info) { return std::string(info.param.name); });

std::size_t countOf(const Lines& messages, const std::string& message) {
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
}

/// The bytes getlastframe of device 1 sends, decoded; empty when it fails.
std::string lastFrameBytes(LineClient& client) {
    const Lines reply = client.request("getlastframe 1");
    if (reply.empty() || reply.back() != "+OK") {
        ADD_FAILURE() << (reply.empty() ? std::string("no reply") : reply.front());
        return {};
    }
    return decodeBase64(joinedText(reply)).value_or(std::string());
}

// A run ends with a report that is no longer active; the frame it shows completed is the last frame of the run.
struct LastOfRunCase {
    const char* name;
    int acqCount;
    const char* acqTime;
    int completions;  // OneAcqCompleted lines of the run; 0: at least one, frames come faster than the reports
};

void PrintTo(const LastOfRunCase& c, std::ostream* os) {
    *os << c.name;
}

class LastFrameOfRun : public ::testing::TestWithParam<LastOfRunCase> {};

TEST_P(LastFrameOfRun, IsTheLastFrameAndItsCompletionComesBeforeTheEnd) {
    const LastOfRunCase& c = GetParam();
    PluginHarness harness;
    ScratchDirectory scratch;
    StatusClient status(harness);
    auto client = harness.connectCommand();
    setUpFileRun(*client, scratch, c.acqCount, c.acqTime);

    // Twice: the second run's last frame is found too, not the first run's.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
        const Lines messages = status.readUntil(kD1, "ACQ_STATUS: finished");
        const std::vector<Report> reports = reportsOf(messages);
        ASSERT_FALSE(reports.empty());
        const Report& last = reports.back();
        EXPECT_EQ(last.value("ACQ_Acquisition"), std::to_string(c.acqCount) + "/" + std::to_string(c.acqCount));
        // The last report holds the completion of the last frame, then the end.
        ASSERT_GE(last.messages.size(), 2u);
        EXPECT_EQ(last.messages.back(), "ACQ_STATUS: finished");
        const long long lastIndex = lastCompleted(messages).acqIndex;
        EXPECT_EQ(lastIndex, c.acqCount);
        // Once per frame the reports showed, never twice for a frame.
        const std::size_t completions = countOf(messages, "ACQ_STATUS: OneAcqCompleted");
        if (c.completions > 0)
            EXPECT_EQ(completions, static_cast<std::size_t>(c.completions));
        else
            EXPECT_GE(completions, 1u);
        for (const Report& r : reports) EXPECT_LE(countOf(r.messages, "ACQ_STATUS: OneAcqCompleted"), 1u);

        const std::string bytes = lastFrameBytes(*client);
        const std::filesystem::path picture = scratch.path / ("run" + std::to_string(c.acqCount - 1) + ".png");
        ASSERT_TRUE(std::filesystem::exists(picture));
        EXPECT_EQ(bytes.substr(0, 4), "\x89PNG");
        EXPECT_TRUE(bytes == fileBytes(picture)) << "not the bytes of " << picture;
        if (run == 0) std::filesystem::remove(picture);  // the second run writes it again
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, LastFrameOfRun,
                         ::testing::Values(LastOfRunCase{"OneFrameShorterThanATick", 1, "0.001", 1},
                                           LastOfRunCase{"OneFrame", 1, "0.3", 1},
                                           LastOfRunCase{"ThreeFramesShorterThanATick", 3, "0.001", 0},
                                           LastOfRunCase{"ThreeFrames", 3, "0.5", 3}),
                         [](const ::testing::TestParamInfo<LastOfRunCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(LastFrame, AbortedRunKeepsTheLastFrameItsReportsShowed) {
    PluginHarness harness;
    ScratchDirectory scratch;
    StatusClient status(harness);
    auto client = harness.connectCommand();
    setUpFileRun(*client, scratch, 1000, "0.2");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    Lines messages = status.readWhile(
        kD1, [](const Lines& m) { return countOf(m, "ACQ_STATUS: OneAcqCompleted") == 2; }, std::chrono::seconds(20));
    ASSERT_EQ(client->request("abort 1"), Lines{"+OK"});
    const Lines tail = status.readUntil(kD1, "ACQ_STATUS: finished");
    messages.insert(messages.end(), tail.begin(), tail.end());
    // Frames the host completed after the last report are not looked for: no completion after the abort.
    ASSERT_TRUE(harness.host().waitAcquisitionEnd(1, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    status.expectNothingSent("after the abort");
    const long long index = lastCompleted(messages).acqIndex;
    ASSERT_GE(index, 2);
    const std::filesystem::path picture = scratch.path / ("run" + padded(index - 1, 3) + ".png");
    EXPECT_TRUE(lastFrameBytes(*client) == fileBytes(picture)) << "not the bytes of " << picture;
}

TEST(LastFrame, ErrorsAndTheirLogMessages) {
    PluginHarness harness;
    ScratchDirectory scratch;
    StatusClient status(harness);
    auto client = harness.connectCommand();
    EXPECT_EQ(client->request("getlastframe 1"), Lines{"-ERR -20 FILE OUTPUT DISABLED OR NO FRAMES CAPTURED"});
    EXPECT_EQ(harness.host().journalLog().count("log", "DtxDevice-lastframefile"), 0u);

    // Before any frame completed the frame number is -1, padded with the minus sign inside the width.
    setUpFileRun(*client, scratch, 1000, "30");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    EXPECT_EQ(client->request("getlastframe 1"), Lines{"-ERR -19 FRAME FILE NOT FOUND"});
    EXPECT_EQ(logCount(harness, scratch.hostName("run-01.png")), 1u);
    ASSERT_EQ(client->request("abort 1"), Lines{"+OK"});
    status.readUntil(kD1, "ACQ_STATUS: finished");

    expectOk(*client, "setval 1 ACQ_AcqCount=5");
    expectOk(*client, "setval 1 ACQ_AcqTime=0.15");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    const CompletedFrame frame = lastCompleted(status.readUntil(kD1, "ACQ_STATUS: finished"));
    ASSERT_GE(frame.acqIndex, 1);
    const std::string hostName = scratch.hostName("run" + std::to_string(frame.acqIndex - 1) + ".png");
    const std::filesystem::path picture = scratch.path / ("run" + std::to_string(frame.acqIndex - 1) + ".png");
    ASSERT_EQ(client->request("getlastframe 1").back(), "+OK");

    // The text of a file ends where its bytes end: after 60 bytes the line feed of the text, then the line end.
    const std::string png60 = wholePng(60), png61 = wholePng(61);
    writeFile(picture, png60);
    Lines reply = client->request("getlastframe 1");
    ASSERT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply[0].size(), 80u);
    EXPECT_EQ(reply[1], "");
    EXPECT_EQ(reply[2], "+OK");
    EXPECT_EQ(decodeBase64(reply[0]), png60);
    writeFile(picture, png61);
    reply = client->request("getlastframe 1");
    ASSERT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply[1], "gg==");  // the last byte of the IEND chunk's CRC
    EXPECT_EQ(decodeBase64(reply[0] + reply[1]), png61);
    writeFile(picture, "");
    EXPECT_EQ(client->request("getlastframe 1"), Lines{"-ERR -21 BASE64 CONVERTION ERROR"});
    EXPECT_EQ(logCount(harness, hostName), 1u);
    std::filesystem::remove(picture);
    EXPECT_EQ(client->request("getlastframe 1"), Lines{"-ERR -19 FRAME FILE NOT FOUND"});
    EXPECT_EQ(logCount(harness, hostName), 2u);
    std::filesystem::create_directory(picture);
    EXPECT_EQ(client->request("getlastframe 1"), Lines{"-ERR -19 FRAME FILE NOT FOUND"});

    // A name beyond the 511 characters of a file name is cut, so nothing is found under it.
    expectOk(*client, "setval 1 ACQ_FileName=" + scratch.hostName(std::string(600, 'a') + ".txt"));
    expectOk(*client, "setval 1 ACQ_AcqCount=1");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    status.readUntil(kD1, "ACQ_STATUS: finished");
    EXPECT_EQ(client->request("getlastframe 1"), Lines{"-ERR -19 FRAME FILE NOT FOUND"});
    const std::string cut = scratch.hostName(std::string(600, 'a')).substr(0, 508) + "png";
    EXPECT_EQ(logCount(harness, cut), 1u);
}

// Only a whole picture of the last run's last completed frame goes out: never one cut short, never an earlier run's.
TEST(LastFrame, OnlyAWholePictureOfTheLastRun) {
    PluginHarness harness;
    ScratchDirectory scratch;
    StatusClient status(harness);
    auto client = harness.connectCommand();
    setUpFileRun(*client, scratch, 2, "0.1");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    ASSERT_EQ(lastCompleted(status.readUntil(kD1, "ACQ_STATUS: finished")).acqIndex, 2);
    const std::filesystem::path picture = scratch.path / "run1.png";
    const std::string bytes = fileBytes(picture);
    ASSERT_GT(bytes.size(), 100u);
    ASSERT_EQ(lastFrameBytes(*client), bytes);

    // Cut short (a full disk), or not a PNG at all.
    for (const std::string& damaged : {bytes.substr(0, bytes.size() / 2), bytes.substr(0, bytes.size() - 1),
                                       "x" + bytes.substr(1), std::string(bytes.size(), 'x')}) {
        writeFile(picture, damaged);
        EXPECT_EQ(client->request("getlastframe 1"), Lines{"-ERR -19 FRAME FILE NOT FOUND"}) << damaged.size();
    }
    writeFile(picture, bytes);
    EXPECT_EQ(lastFrameBytes(*client), bytes);

    // A second run at once whose last frame the host could not write (its data file's name is taken by a
    // directory): run1.png is still the first run's, written moments ago. The host's report reaches the status port
    // before the end, and the picture is never sent as this run's.
    std::filesystem::remove(scratch.path / "run1.txt");
    std::filesystem::create_directory(scratch.path / "run1.txt");
    const std::size_t logged = logCount(harness, scratch.hostName("run1.png"));
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    const Lines messages = status.readUntil(kD1, "ACQ_STATUS: finished");
    ASSERT_EQ(lastCompleted(messages).acqIndex, 2);
    EXPECT_EQ(countOf(messages, "ACQ_STATUS: Error frame file not written: " + scratch.hostName("run1.txt")), 1u);
    EXPECT_EQ(fileBytes(picture), bytes);
    EXPECT_EQ(client->request("getlastframe 1"), Lines{"-ERR -19 FRAME FILE NOT FOUND"});
    EXPECT_EQ(logCount(harness, scratch.hostName("run1.png")), logged + 1);

    // The next run writes it again, and sends it.
    std::filesystem::remove(scratch.path / "run1.txt");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    ASSERT_EQ(countOf(status.readUntil(kD1, "ACQ_STATUS: finished"), "ACQ_STATUS: OneAcqCompleted") > 0, true);
    EXPECT_EQ(lastFrameBytes(*client), fileBytes(picture));
}

// A new run starts its last frame afresh: before its first frame there is none, whatever the last run had.
TEST(LastFrame, ANewRunHasNoFrameBeforeItsFirst) {
    PluginHarness harness;
    ScratchDirectory scratch;
    StatusClient status(harness);
    auto client = harness.connectCommand();
    setUpFileRun(*client, scratch, 3, "0.1");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    ASSERT_EQ(lastCompleted(status.readUntil(kD1, "ACQ_STATUS: finished")).acqIndex, 3);
    ASSERT_EQ(lastFrameBytes(*client), fileBytes(scratch.path / "run2.png"));

    // The second run goes to B/; a whole picture under the first run's frame number is there already.
    std::filesystem::create_directory(scratch.path / "B");
    writeFile(scratch.path / "B" / "run2.png", wholePng(60));
    expectOk(*client, "setval 1 ACQ_FileName=" + scratch.hostName("B\\run.txt"));
    expectOk(*client, "setval 1 ACQ_AcqTime=30");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    EXPECT_EQ(client->request("getlastframe 1"), Lines{"-ERR -19 FRAME FILE NOT FOUND"});
    EXPECT_EQ(logCount(harness, scratch.hostName("B\\run-1.png")), 1u);

    // A start the host refuses leaves the last run's frame as it was.
    ASSERT_EQ(client->request("abort 1"), Lines{"+OK"});
    status.readUntil(kD1, "ACQ_STATUS: finished");
    expectOk(*client, "setval 1 ACQ_FileName=" + scratch.hostName("run.txt"));
    expectOk(*client, "setval 1 ACQ_AcqTime=0.1");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    ASSERT_EQ(lastCompleted(status.readUntil(kD1, "ACQ_STATUS: finished")).acqIndex, 3);
    const std::string last = lastFrameBytes(*client);
    ASSERT_EQ(last, fileBytes(scratch.path / "run2.png"));
    expectOk(*client, "setval 1 ACQ_FileName=" + scratch.hostName("B\\run.txt"));
    harness.host().setFailure("StartAcq", sim::FailureMode::Next);
    EXPECT_EQ(client->request("start 1"), Lines{"-ERR -1 ERROR"});
    EXPECT_EQ(lastFrameBytes(*client), last);
}

// Repetitions shorter than the 0.1 s tick: several pass between two reports, and the picture sent is always the
// last written, never one of an earlier repetition.
TEST(LastFrame, RepetitionsShorterThanATickGiveTheLastRepetitionsPicture) {
    PluginHarness harness;
    ScratchDirectory scratch;
    StatusClient status(harness);
    auto client = harness.connectCommand();
    setUpFileRun(*client, scratch, 2, "0.02");
    for (const char* setting : {"ACQ_RepeatEnabled=TRUE", "ACQ_RepeatCount=3", "ACQ_RepeatDigits=4"})
        expectOk(*client, std::string("setval 1 ") + setting);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
        status.readUntil(kD1, "ACQ_STATUS: finished");
        const std::filesystem::path last = scratch.path / "run_r0002_1.png";
        ASSERT_TRUE(std::filesystem::exists(last));
        EXPECT_TRUE(lastFrameBytes(*client) == fileBytes(last)) << "not the bytes of " << last;
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path)) std::filesystem::remove(entry);
    }
}

// The name is the run's: settings changed after the start rename nothing.
TEST(LastFrame, SettingsChangedAfterTheStartKeepTheRunsName) {
    PluginHarness harness;
    ScratchDirectory scratch;
    StatusClient status(harness);
    auto client = harness.connectCommand();
    setUpFileRun(*client, scratch, 12, "0.01");
    for (const char* setting : {"ACQ_RepeatEnabled=TRUE", "ACQ_RepeatCount=2", "ACQ_RepeatOutputType=1"})
        expectOk(*client, std::string("setval 1 ") + setting);
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    status.readUntil(kD1, "ACQ_STATUS: finished");
    const std::filesystem::path last = scratch.path / "1" / "run11.png";
    ASSERT_TRUE(std::filesystem::exists(last));
    for (const char* setting : {"ACQ_AcqCount=1000", "ACQ_RepeatOutputType=0", "ACQ_RepeatCount=500",
                                "ACQ_RepeatDigits=7", "ACQ_AcqType=1", "ACQ_RepeatEnabled=FALSE"}) {
        expectOk(*client, std::string("setval 1 ") + setting);
        EXPECT_TRUE(lastFrameBytes(*client) == fileBytes(last)) << "after " << setting;
    }
}

TEST(LastFrame, AllDevicesStopAtTheFirstFailure) {
    PluginHarness harness;
    ScratchDirectory scratch;
    StatusClient status(harness);
    auto client = harness.connectCommand();
    const std::string d0 = deviceName(*client, 0);
    for (int device : {0, 1}) {
        const std::string selector = "setval " + std::to_string(device) + " ";
        expectOk(*client, selector + "ACQ_FileOutputEnabled=TRUE");
        expectOk(*client, selector + "ACQ_FileName=" + scratch.hostName("dev" + std::to_string(device) + ".txt"));
        expectOk(*client, selector + "ACQ_AcqCount=3");
        expectOk(*client, selector + "ACQ_AcqTime=0.15");
    }
    ASSERT_EQ(client->request("start all"), Lines{"+OK"});
    ASSERT_GE(lastCompleted(status.readUntil(d0, "ACQ_STATUS: finished")).acqIndex, 1);
    ASSERT_GE(lastCompleted(status.readUntil(kD1, "ACQ_STATUS: finished")).acqIndex, 1);

    Lines first = client->request("getlastframe 0");
    const Lines second = client->request("getlastframe 1");
    ASSERT_EQ(first.back(), "+OK");
    ASSERT_EQ(second.back(), "+OK");
    ASSERT_NE(first, second);
    first.pop_back();

    // Each text as it is, without a device prefix, one after the other.
    Lines both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(client->request("getlastframe all"), both);

    expectOk(*client, "setval 1 ACQ_FileOutputEnabled=FALSE");
    Lines firstThenError = first;
    firstThenError.push_back("-ERR 1 ERROR");
    EXPECT_EQ(client->request("getlastframe all"), firstThenError);

    expectOk(*client, "setval 0 ACQ_FileOutputEnabled=FALSE");
    expectOk(*client, "setval 1 ACQ_FileOutputEnabled=TRUE");
    EXPECT_EQ(client->request("getlastframe all"), Lines{"-ERR 1 ERROR"});
}

}  // namespace
}  // namespace telectl::test
