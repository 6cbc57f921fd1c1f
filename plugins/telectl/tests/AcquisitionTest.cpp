// Starting, aborting and following acquisitions, as a command client and a status client see them.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "AcquisitionSupport.h"

namespace telectl::test {
namespace {

// Status lines of device 1 begin with "DEV[D1] ".
const std::string kD1 = "D1";

// regex_match needs the whole text to match, so each pattern fixes the full line. The regex is
// built again on every call.
bool matches(const std::string& text, const char* pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// Reads the raw output file name straight from the simulated host's device settings, so tests see
// what the host holds rather than telectl's answers. The enabled flag and mode are read the same
// way when their pointers are not null.
std::string hostRawFileName(PluginHarness& harness, int device, int32_t* enabled = nullptr, int32_t* mode = nullptr) {
    std::string name;
    harness.host().withDevice(device, [&](sim::SimDevice& d) {
        name = d.settings.rawFileName.str();
        if (enabled) *enabled = d.settings.rawEnabled;
        if (mode) *mode = d.settings.rawMode;
        return 0;
    });
    return name;
}

// Three frames of 0.3 s keep the run going long enough for at least two progress reports before
// the host ends it.
TEST(Acquisition, ShortRunFromStartToFinish) {
    PluginHarness harness;
    StatusClient status(harness);
    auto client = harness.connectCommand();
    expectOk(*client, "setval 1 ACQ_AcqCount=3");
    expectOk(*client, "setval 1 ACQ_AcqTime=0.3");

    EXPECT_EQ(client->request("start 1"), Lines{"+OK"});
    const Lines messages = status.readUntil(kD1, "ACQ_STATUS: finished");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "ACQ_STATUS: started");
    // The journal must hold exactly one StartAcq call for device 1 that returned 0.
    EXPECT_EQ(harness.host().journalLog().count("call", "dtxctrlui StartAcq 1 -> 0"), 1u);

    const std::vector<Report> reports = reportsOf(messages);
    ASSERT_GE(reports.size(), 2u);
    int completions = 0;
    long long previous = 0;
    // previous holds the counter of the report before, so each completion must show a higher count
    // than that report. For example, a completion at 1/3 follows a report at 0/3.
    for (const Report& r : reports) {
        // Fixed order and number forms; the completion follows the acquisition line.
        ASSERT_GE(r.messages.size(), 6u);
        EXPECT_TRUE(matches(r.messages[0], R"(ACQ_AcquisitionRunTime: \d+\.\d s)")) << r.messages[0];
        EXPECT_TRUE(matches(r.messages[1], R"(ACQ_TotalTime: \d+\.\d s)")) << r.messages[1];
        EXPECT_EQ(r.messages[2], "ACQ_Repetitions: 0/1");
        EXPECT_TRUE(matches(r.messages[3], R"(ACQ_AcquisitionProgress: \d+\.\d%)")) << r.messages[3];
        EXPECT_TRUE(matches(r.messages[4], R"(ACQ_TotalProgress: \d+\.\d%)")) << r.messages[4];
        EXPECT_TRUE(matches(r.messages[5], R"(ACQ_Acquisition: [0-3]/3)")) << r.messages[5];
        EXPECT_FALSE(r.has("ACQ_STATUS: TimeOut"));
        const long long index = r.counter("ACQ_Acquisition");
        if (r.has("ACQ_STATUS: OneAcqCompleted")) {
            ++completions;
            EXPECT_EQ(r.messages[6], "ACQ_STATUS: OneAcqCompleted");
            EXPECT_GT(index, previous);
        }
        previous = index;
    }
    // Frames can complete within one tick and share a single completion line, so only one
    // completion is required, not three.
    EXPECT_GE(completions, 1);
    // The host ends the run after the third frame: the last report says so, then the end of the run.
    const Report& last = reports.back();
    EXPECT_EQ(last.value("ACQ_Acquisition"), "3/3");
    EXPECT_EQ(last.value("ACQ_TotalProgress"), "100.0%");
    EXPECT_EQ(last.messages.back(), "ACQ_STATUS: finished");

    // The run is no longer followed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // expectNothingSent fires a fresh information message and needs it to be the very next line. A
    // late progress report would therefore fail here.
    status.expectNothingSent("after the run");
}

// Type 2 prints its counter as n/- because it has no planned count. After two frames the last
// report shows 2/-.
TEST(Acquisition, AcquisitionLineByType) {
    PluginHarness harness;
    StatusClient status(harness);
    auto client = harness.connectCommand();

    // Integral counting has no planned count.
    expectOk(*client, "setval 1 ACQ_AcqType=2");
    expectOk(*client, "setval 1 ACQ_AcqCount=2");
    expectOk(*client, "setval 1 ACQ_AcqTime=0.2");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    std::vector<Report> reports = reportsOf(status.readUntil(kD1, "ACQ_STATUS: finished"));
    ASSERT_FALSE(reports.empty());
    for (const Report& r : reports) EXPECT_TRUE(matches(r.value("ACQ_Acquisition"), "[0-2]/-")) << r.messages[0];
    EXPECT_EQ(reports.back().value("ACQ_Acquisition"), "2/-");

    // Test pulses: times and repetitions only, and the total progress once the pulse frame is there.
    expectOk(*client, "setval 1 ACQ_AcqType=3");
    expectOk(*client, "setval 1 ACQ_AcqCount=1");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    reports = reportsOf(status.readUntil(kD1, "ACQ_STATUS: finished"));
    ASSERT_FALSE(reports.empty());
    for (const Report& r : reports) {
        // Every line of every report must be one of these forms, so no acquisition progress or
        // counter line appears at all.
        for (const auto& m : r.messages) {
            EXPECT_TRUE(m.starts_with("ACQ_AcquisitionRunTime: ") || m.starts_with("ACQ_TotalTime: ") ||
                        m == "ACQ_Repetitions: 0/1" || m == "ACQ_TotalProgress: 100%" || m == "ACQ_STATUS: finished")
                << m;
        }
    }
    EXPECT_TRUE(reports.back().has("ACQ_TotalProgress: 100%"));
}

// With repeats enabled, a repeat count of 0 runs until aborted, and the repetition line shows n/0.
TEST(Acquisition, EndlessRepeatsShowEveryRepetition) {
    PluginHarness harness;
    StatusClient status(harness);
    auto client = harness.connectCommand();
    expectOk(*client, "setval 1 ACQ_RepeatEnabled=TRUE");
    expectOk(*client, "setval 1 ACQ_RepeatCount=0");
    expectOk(*client, "setval 1 ACQ_AcqTime=0.05");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    // readReports stops at the first line of the 13th report, so reportsOf ends with a stub
    // holding only a run time line. resize keeps the 12 complete reports.
    std::vector<Report> reports = reportsOf(status.readReports(kD1, 12));
    reports.resize(12);
    long long previous = 0;
    for (const Report& r : reports) {
        ASSERT_TRUE(matches(r.value("ACQ_Repetitions"), R"(\d+/0)")) << r.messages[0];
        EXPECT_GE(r.counter("ACQ_Repetitions"), previous);
        previous = r.counter("ACQ_Repetitions");
    }
    // At 0.05 s per frame, twelve reports must have reached repetition 2 or more. The abort and
    // its finished line then end the run.
    EXPECT_GE(previous, 2);
    EXPECT_EQ(client->request("abort 1"), Lines{"+OK"});
    status.readUntil(kD1, "ACQ_STATUS: finished");
}

// The host itself starts a run after one through telectl: it is followed with the time and margin of that start.
// Without progress the limit (seconds) is exceeded after limit x 10 whole ticks, so the first time-out comes
// with the report of the tick after.
struct TimeOutCase {
    // Suffix of the test name, also printed by PrintTo.
    const char* name;
    // Sent as text to setacqtimeoutfactor.
    const char* factor;
    const char* acqTime;
    const char* repeatDelay;
    // Value of ACQ_AcqType. Type 3 is used elsewhere here for test pulses.
    int acqType;
    int firstTimeOut;  // report number; 0: none within kReports
};
// Reports read in each case. 24 covers the latest expected first time-out, report 21, with room to
// check that it lasts.
constexpr std::size_t kReports = 24;

// gtest uses this to print a case by its name in failure messages.
void PrintTo(const TimeOutCase& c, std::ostream* os) {
    *os << c.name;
}

class AcquisitionTimeOut : public ::testing::TestWithParam<TimeOutCase> {};

// A first run through telectl sets the limit. The host then starts a second run itself with 30 s
// frames, so no frame completes within the 24 reports and only the time-out logic changes what is
// reported.
TEST_P(AcquisitionTimeOut, AfterTheLimitWithoutProgress) {
    const TimeOutCase& c = GetParam();
    PluginHarness harness;
    StatusClient status(harness);
    auto client = harness.connectCommand();
    expectOk(*client, std::string("setacqtimeoutfactor ") + c.factor);
    expectOk(*client, "setval 1 ACQ_AcqType=" + std::to_string(c.acqType));
    expectOk(*client, std::string("setval 1 ACQ_AcqTime=") + c.acqTime);
    expectOk(*client, std::string("setval 1 ACQ_RepeatDelay=") + c.repeatDelay);
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    status.readUntil(kD1, "ACQ_STATUS: finished");

    // If the limit came from this 30 s setting, no time-out would appear within 24 reports. The
    // expected time-outs therefore show that the limit stays the one of the telectl start.
    expectOk(*client, "setval 1 ACQ_AcqTime=30");
    ASSERT_EQ(harness.host().startAcquisition(1), 0);
    std::vector<Report> reports = reportsOf(status.readReports(kD1, kReports));
    ASSERT_GE(reports.size(), kReports);
    for (std::size_t i = 0; i < kReports; ++i) {
        // Report i+1 must carry TimeOut exactly from firstTimeOut on. With 16, reports 1 to 15
        // have none and reports 16 to 24 each have one. 0 means no report may have one.
        const bool expected = c.firstTimeOut != 0 && i + 1 >= static_cast<std::size_t>(c.firstTimeOut);
        EXPECT_EQ(reports[i].has("ACQ_STATUS: TimeOut"), expected) << "report " << i + 1;
        EXPECT_FALSE(reports[i].has("ACQ_STATUS: OneAcqCompleted")) << "report " << i + 1;
    }
    // Nothing is aborted by a time-out.
    EXPECT_TRUE(harness.host().acquiring(1));
    EXPECT_EQ(harness.host().journalLog().count("call", "AbortAcq"), 0u);
    ASSERT_EQ(client->request("abort 1"), Lines{"+OK"});
    status.readUntil(kD1, "ACQ_STATUS: finished");
}

// NeverBelowOneSecond: with factor 0 and time 0 the limit is the one-second floor, exceeded after
// 10 ticks, so report 11 is the first with TimeOut. A 0.5 s repeat delay moves 16 to 21, five
// ticks later. A delay of -5 leaves it at 16.
INSTANTIATE_TEST_SUITE_P(Limits, AcquisitionTimeOut,
                         ::testing::Values(TimeOutCase{"MarginAddedToTheTime", "1.5", "0.001", "0", 0, 16},
                                           TimeOutCase{"NeverBelowOneSecond", "0", "0", "0", 0, 11},
                                           TimeOutCase{"RepeatDelayRaisesIt", "1.5", "0.001", "0.5", 0, 21},
                                           TimeOutCase{"NegativeRepeatDelayNeverLowersIt", "1.5", "0.001", "-5", 0, 16},
                                           TimeOutCase{"NoneForTestPulses", "0", "0", "0", 3, 0}),
                         [](const ::testing::TestParamInfo<TimeOutCase>& info) {
                             // The case name becomes the suffix of the test name, as in
                             // Limits/AcquisitionTimeOut.AfterTheLimitWithoutProgress/NoneForTestPulses.
                             return std::string(info.param.name);
                         });

TEST(Acquisition, AbortEndsFollowingUntilTheNextStart) {
    PluginHarness harness;
    StatusClient status(harness);
    auto client = harness.connectCommand();
    const std::string d0 = deviceName(*client, 0);

    // An idle device is still asked to abort, and the end is reported.
    EXPECT_EQ(client->request("abort 0"), Lines{"+OK"});
    // The finished line must be the very next status line, and the journal must hold exactly one
    // AbortAcq for device 0 that returned 0.
    EXPECT_EQ(status.readLine(), "DEV[" + d0 + "] ACQ_STATUS: finished");
    EXPECT_EQ(harness.host().journalLog().count("call", "dtxctrlui AbortAcq 0 -> 0"), 1u);

    expectOk(*client, "setval 1 ACQ_AcqCount=1000");
    expectOk(*client, "setval 1 ACQ_AcqTime=0.1");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    // Two reports show that the run is being followed before the abort.
    status.readReports(kD1, 2);
    EXPECT_EQ(client->request("abort 1"), Lines{"+OK"});
    const Lines tail = status.readUntil(kD1, "ACQ_STATUS: finished");
    EXPECT_FALSE(harness.host().acquiring(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    status.expectNothingSent("after the abort");

    // A refused abort changes nothing for the client.
    harness.host().setFailure("AbortAcq", sim::FailureMode::Next);
    EXPECT_EQ(client->request("abort 1"), Lines{"+OK"});
    EXPECT_EQ(status.readLine(), "DEV[D1] ACQ_STATUS: finished");

    // The next start is followed again.
    expectOk(*client, "setval 1 ACQ_AcqCount=2");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    const Lines again = status.readUntil(kD1, "ACQ_STATUS: finished");
    EXPECT_EQ(again.front(), "ACQ_STATUS: started");
    EXPECT_FALSE(reportsOf(again).empty());

    // For all devices, each in turn.
    EXPECT_EQ(client->request("abort all"), Lines{"+OK"});
    // Devices finish in index order: device 0, then D1.
    EXPECT_EQ(status.readLine(), "DEV[" + d0 + "] ACQ_STATUS: finished");
    EXPECT_EQ(status.readLine(), "DEV[D1] ACQ_STATUS: finished");
}

TEST(Acquisition, HostRefusalsAndLostProgress) {
    PluginHarness harness;
    StatusClient status(harness);
    auto client = harness.connectCommand();

    // FailureMode::Next fails only the next StartAcq call, so the failure is set again before
    // start all.
    harness.host().setFailure("StartAcq", sim::FailureMode::Next);
    EXPECT_EQ(client->request("start 1"), Lines{"-ERR -1 ERROR"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A refused start must not begin following: no started line or report reaches the status port.
    status.expectNothingSent("after a refused start");
    harness.host().setFailure("StartAcq", sim::FailureMode::Next);
    EXPECT_EQ(client->request("start all"), Lines{"-ERR 1 ERROR"});

    // When the progress cannot be read, the run is no longer followed; the host's run goes on.
    expectOk(*client, "setval 1 ACQ_AcqCount=1000");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    status.readReports(kD1, 1);
    harness.host().setFailure("GetAcqProgress", sim::FailureMode::Always);
    const Lines tail = status.readUntil(kD1, "ACQ_STATUS: finished");
    harness.host().clearFailures();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    status.expectNothingSent("after the lost progress");
    // The host was never asked to abort, so its run goes on after telectl stopped reporting it.
    EXPECT_TRUE(harness.host().acquiring(1));
}

// A progress read that fails once is asked again at the next tick; only a host that keeps failing ends the following,
// with an error status before the end.
TEST(Acquisition, OneFailedProgressReadIsRetried) {
    PluginHarness harness;
    StatusClient status(harness);
    auto client = harness.connectCommand();
    expectOk(*client, "setval 1 ACQ_AcqCount=6");
    expectOk(*client, "setval 1 ACQ_AcqTime=0.3");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    Lines all = status.readReports(kD1, 2);
    // Only the next progress read fails. The tick after reads again, and the run still reaches
    // finished with all six frames.
    harness.host().setFailure("GetAcqProgress", sim::FailureMode::Next);
    const Lines rest = status.readUntil(kD1, "ACQ_STATUS: finished");
    all.insert(all.end(), rest.begin(), rest.end());
    // The finished line must not come early: the host's run has to end within 500 ms after it.
    EXPECT_TRUE(harness.host().waitAcquisitionEnd(1, std::chrono::milliseconds(500)))
        << "finished while the host still acquires";
    const std::vector<Report> reports = reportsOf(rest);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().counter("ACQ_Acquisition"), 6);
    // One line a tick that saw frames complete: frames ending within one tick (a slow machine) share a line.
    const auto completions = std::count(all.begin(), all.end(), "ACQ_STATUS: OneAcqCompleted");
    EXPECT_GE(completions, 1);
    EXPECT_LE(completions, 6);
    // The single failed read leaves no error line behind.
    for (const auto& message : rest) EXPECT_EQ(message.find("Error"), std::string::npos) << message;

    // A host that keeps failing: an error status names what failed, then the end.
    expectOk(*client, "setval 1 ACQ_AcqCount=1000");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    status.readReports(kD1, 1);
    harness.host().setFailure("GetAcqProgress", sim::FailureMode::Always);
    const Lines lost = status.readUntil(kD1, "ACQ_STATUS: finished");
    harness.host().clearFailures();
    ASSERT_GE(lost.size(), 2u);
    // The line before finished names the call that kept failing.
    EXPECT_EQ(lost[lost.size() - 2], "ACQ_STATUS: Error GetAcqProgress failed");
    EXPECT_TRUE(harness.host().acquiring(1));
    EXPECT_EQ(client->request("abort 1"), Lines{"+OK"});
}

// An abort stays in force when a following start is refused: no progress reports resume.
TEST(Acquisition, ARefusedStartDoesNotUndoAnAbort) {
    PluginHarness harness;
    StatusClient status(harness);
    auto client = harness.connectCommand();
    expectOk(*client, "setval 1 ACQ_AcqCount=1000");
    expectOk(*client, "setval 1 ACQ_AcqTime=0.1");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    status.readReports(kD1, 1);
    harness.host().setFailure("AbortAcq", sim::FailureMode::Next);  // the host's run goes on
    EXPECT_EQ(client->request("abort 1"), Lines{"+OK"});
    status.readUntil(kD1, "ACQ_STATUS: finished");
    harness.host().setFailure("StartAcq", sim::FailureMode::Next);
    // The abort ended the following while the host's run went on. The refused start must not bring
    // that following back.
    EXPECT_EQ(client->request("start 1"), Lines{"-ERR -1 ERROR"});
    // At 0.1 s a tick, 500 ms gives about five ticks in which a resumed report would appear before
    // the ping.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    status.expectNothingSent("after the refused start");
    EXPECT_TRUE(harness.host().acquiring(1));
    EXPECT_EQ(client->request("abort 1"), Lines{"+OK"});
}

// Test frames go to TestFileName while the run lasts; the output settings before are restored after it.
TEST(Acquisition, TestFramesOnlyWithUpperCaseTrue) {
    PluginHarness harness;
    ScratchDirectory scratch;
    StatusClient status(harness);
    auto client = harness.connectCommand();
    const std::string userName = scratch.hostName("run.txt");
    const std::string testName = scratch.hostName("test.txt");
    expectOk(*client, "setval 1 ACQ_FileOutputEnabled=TRUE");
    expectOk(*client, "setval 1 ACQ_FileOutputMode=2");
    expectOk(*client, "setval 1 ACQ_FileName=" + userName);
    expectOk(*client, "setval 1 CONST_TestFileName=" + testName);
    expectOk(*client, "setval 1 ACQ_AcqCount=2");
    expectOk(*client, "setval 1 ACQ_AcqTime=0.1");

    // runName is the raw file name the host's run must start with. Lower-case "true" leaves test
    // frames off, so the user's name is used; "TRUE" switches to the test name.
    struct Case {
        const char* testingFrames;
        const std::string& runName;
    } cases[] = {{"true", userName}, {"TRUE", testName}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.testingFrames);
        // The journal is cleared for each case, so each count sees only that case's run.
        harness.host().clearJournal();
        expectOk(*client, std::string("setval 1 CONST_TestingFrames=") + c.testingFrames);
        ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
        status.readUntil(kD1, "ACQ_STATUS: finished");
        EXPECT_EQ(harness.host().journalLog().count("acq", "raw=" + c.runName), 1u);
        int32_t enabled = 0, mode = 0;
        // After either run, the host again holds the user's name with enabled 1 and mode 2, and
        // getval reports the user's name too.
        EXPECT_EQ(hostRawFileName(harness, 1, &enabled, &mode), userName);
        EXPECT_EQ(enabled, 1);
        EXPECT_EQ(mode, 2);
        EXPECT_EQ(client->request("getval 1 ACQ_FileName"), (Lines{userName, "+OK"}));
    }

    // After an abort the host keeps the test name for 15 ticks, then gets the user's settings back, also when
    // a new test run was started meanwhile.
    expectOk(*client, "setval 1 ACQ_AcqCount=1000");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    status.readReports(kD1, 1);
    ASSERT_EQ(client->request("abort 1"), Lines{"+OK"});
    status.readUntil(kD1, "ACQ_STATUS: finished");
    // Right after the abort the test name is still on the host. A normal run started within the 15
    // ticks still ends with the user's settings back.
    EXPECT_EQ(hostRawFileName(harness, 1), testName);
    expectOk(*client, "setval 1 ACQ_AcqCount=2");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    status.readUntil(kD1, "ACQ_STATUS: finished");
    EXPECT_EQ(hostRawFileName(harness, 1), userName);

    expectOk(*client, "setval 1 ACQ_AcqCount=1000");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    status.readReports(kD1, 1);
    ASSERT_EQ(client->request("abort 1"), Lines{"+OK"});
    status.readUntil(kD1, "ACQ_STATUS: finished");
    EXPECT_EQ(hostRawFileName(harness, 1), testName);
    // With no new start, the user's name returns on its own after the 15 ticks. The loop polls for
    // it for up to 10 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (hostRawFileName(harness, 1) != userName && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(hostRawFileName(harness, 1), userName);
}

// After a start with test frames that the host refused, the test settings stay on the host. What a later start
// does with them depends on what the host holds then: exactly the test settings telectl wrote, or settings the
// client has changed since. The journal shows the raw output each run started with.
class TestFramesAfterARefusedStart : public ::testing::Test {
protected:
    // Each case starts from the same state: output on with mode 2, the user's name, test frames
    // TRUE, and one refused start that leaves the test name on the host. The journal is cleared
    // afterwards, so startedWith counts only later runs.
    void SetUp() override {
        client = harness.connectCommand();
        expectOk(*client, "setval 1 ACQ_FileOutputEnabled=TRUE");
        expectOk(*client, "setval 1 ACQ_FileOutputMode=2");
        expectOk(*client, "setval 1 ACQ_FileName=" + userName);
        expectOk(*client, "setval 1 CONST_TestFileName=" + testName);
        expectOk(*client, "setval 1 ACQ_AcqCount=2");
        expectOk(*client, "setval 1 ACQ_AcqTime=0.05");
        expectOk(*client, "setval 1 CONST_TestingFrames=TRUE");
        harness.host().setFailure("StartAcq", sim::FailureMode::Next);
        ASSERT_EQ(client->request("start 1"), Lines{"-ERR -1 ERROR"});
        ASSERT_EQ(hostRawFileName(harness, 1), testName);
        harness.host().clearJournal();
    }

    /// Starts device 1 and waits for the end of the run; true when it ran.
    bool run() {
        if (client->request("start 1") != Lines{"+OK"}) return false;
        status.readUntil(kD1, "ACQ_STATUS: finished");
        return true;
    }
    // Counts the runs that started with this raw output. Tests pass "off" for runs with file
    // output disabled.
    std::size_t startedWith(const std::string& raw) { return harness.host().journalLog().count("acq", "raw=" + raw); }
    // Compares the host's own settings with telectl's getval answers. The starting values of -1
    // make a read that never happened fail.
    void expectHostHolds(const std::string& name, int32_t enabled, int32_t mode) {
        int32_t hostEnabled = -1, hostMode = -1;
        EXPECT_EQ(hostRawFileName(harness, 1, &hostEnabled, &hostMode), name);
        EXPECT_EQ(hostEnabled, enabled);
        EXPECT_EQ(hostMode, mode);
        EXPECT_EQ(client->request("getval 1 ACQ_FileName"), (Lines{name, "+OK"}));
        EXPECT_EQ(client->request("getval 1 ACQ_FileOutputEnabled"), (Lines{enabled ? "TRUE" : "FALSE", "+OK"}));
    }

    PluginHarness harness;
    ScratchDirectory scratch;
    // Members are built in declaration order, so status connects once harness exists and is
    // destroyed before it.
    StatusClient status{harness};
    std::unique_ptr<LineClient> client;
    // These names use scratch, so they must stay declared after it.
    const std::string userName = scratch.hostName("user.txt");
    const std::string testName = scratch.hostName("test.txt");
    const std::string newName = scratch.hostName("new.txt");
};

// The host holds exactly the test settings telectl wrote, so with test frames off the saved user
// settings go back before the start, and the run starts with the user's name.
TEST_F(TestFramesAfterARefusedStart, UnchangedAStartWithoutTestFramesPutsTheUsersSettingsBackFirst) {
    expectOk(*client, "setval 1 CONST_TestingFrames=FALSE");
    ASSERT_TRUE(run());
    EXPECT_EQ(startedWith(userName), 1u);
    expectHostHolds(userName, 1, 2);
}

// The run uses the test name. Afterwards the user settings saved by the refused start are
// restored, not the test ones.
TEST_F(TestFramesAfterARefusedStart, UnchangedAStartWithTestFramesKeepsTheUsersSettingsSavedEarlier) {
    ASSERT_TRUE(run());
    EXPECT_EQ(startedWith(testName), 1u);
    expectHostHolds(userName, 1, 2);
}

// A name the client has set since counts as a change, so the saved user name is dropped. A second
// run still starts with the new name.
TEST_F(TestFramesAfterARefusedStart, NewFileNameWithoutTestFramesIsKept) {
    expectOk(*client, "setval 1 CONST_TestingFrames=FALSE");
    expectOk(*client, "setval 1 ACQ_FileName=" + newName);
    ASSERT_TRUE(run());
    EXPECT_EQ(startedWith(newName), 1u);
    EXPECT_EQ(startedWith(userName), 0u);
    expectHostHolds(newName, 1, 2);
    // Nothing of the earlier start comes back later either.
    ASSERT_TRUE(run());
    EXPECT_EQ(startedWith(newName), 2u);
    expectHostHolds(newName, 1, 2);
}

// The switched-off output is kept, so the run starts with "off". The host keeps the test name with
// enabled 0, because only the flag changed.
TEST_F(TestFramesAfterARefusedStart, OutputSwitchedOffWithoutTestFramesStaysOff) {
    expectOk(*client, "setval 1 CONST_TestingFrames=FALSE");
    expectOk(*client, "setval 1 ACQ_FileOutputEnabled=FALSE");
    ASSERT_TRUE(run());
    EXPECT_EQ(startedWith("off"), 1u);
    expectHostHolds(testName, 0, 2);
}

// The run uses the test name. Afterwards the new name is put back, not the user name saved
// earlier.
TEST_F(TestFramesAfterARefusedStart, NewFileNameWithTestFramesIsSavedAndPutBackAfterTheRun) {
    expectOk(*client, "setval 1 ACQ_FileName=" + newName);
    ASSERT_TRUE(run());
    EXPECT_EQ(startedWith(testName), 1u);
    expectHostHolds(newName, 1, 2);
}

// The disabled output and the new name are both saved and put back after the run, which started
// with "off".
TEST_F(TestFramesAfterARefusedStart, OutputSwitchedOffWithTestFramesIsSavedAndPutBackAfterTheRun) {
    expectOk(*client, "setval 1 ACQ_FileOutputEnabled=FALSE");
    expectOk(*client, "setval 1 ACQ_FileName=" + newName);
    ASSERT_TRUE(run());
    EXPECT_EQ(startedWith("off"), 1u);
    expectHostHolds(newName, 0, 2);
}

// A name set mid-run must survive the delayed restore after the abort and also the next start
// without test frames.
TEST_F(TestFramesAfterARefusedStart, SettingsChangedDuringATestRunAreNotOverwrittenAtItsEnd) {
    expectOk(*client, "setval 1 ACQ_AcqCount=1000");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    status.readReports(kD1, 1);
    expectOk(*client, "setval 1 ACQ_FileName=" + newName);
    ASSERT_EQ(client->request("abort 1"), Lines{"+OK"});
    status.readUntil(kD1, "ACQ_STATUS: finished");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // beyond the 15 ticks after an abort
    expectHostHolds(newName, 1, 2);
    // The next start has nothing to put back.
    expectOk(*client, "setval 1 ACQ_AcqCount=2");
    expectOk(*client, "setval 1 CONST_TestingFrames=FALSE");
    ASSERT_TRUE(run());
    expectHostHolds(newName, 1, 2);
}

// FileNameEx in the D1 section expands $Device Name$ to D1. CONST_FiltFileNameEx expands
// $ACQ_AcqCount$ to the current 3 and leaves the unknown $Nothing$ as written, giving
// f3_$Nothing$.txt.
TEST(Acquisition, FileNamesFromConstantsBeforeTheStart) {
    ScratchDirectory scratch;
    HarnessOptions options;
    options.otherSections = "[D1]\nFileNameEx=" + scratch.path.string() + "/$Device Name$.txt\n";
    PluginHarness harness(options);
    StatusClient status(harness);
    auto client = harness.connectCommand();
    expectOk(*client, "setval 1 ACQ_FileName=" + scratch.hostName("plain.txt"));
    expectOk(*client, "setval 1 ACQ_FileOutputEnabled=TRUE");
    expectOk(*client, "setval 1 ACQ_AcqCount=3");
    expectOk(*client, "setval 1 CONST_FiltFileNameEx=" + scratch.path.string() + "/f$ACQ_AcqCount$_$Nothing$.txt");

    // Device 0 has no file name constants: its names stay.
    expectOk(*client, "setval 0 ACQ_FileName=" + scratch.hostName("zero.txt"));
    ASSERT_EQ(client->request("start all"), Lines{"+OK"});
    status.readUntil(kD1, "ACQ_STATUS: finished");
    EXPECT_EQ(hostRawFileName(harness, 0), scratch.hostName("zero.txt"));

    const std::string raw = scratch.path.string() + "/D1.txt";
    const std::string filt = scratch.path.string() + "/f3_$Nothing$.txt";
    // The expanded names reach the host before its run starts: one start with count 3 and the
    // expanded raw name.
    EXPECT_EQ(harness.host().journalLog().count("acq", "start 1 type=0 count=3"), 1u);
    EXPECT_EQ(harness.host().journalLog().count("acq", "raw=" + raw), 1u);
    EXPECT_EQ(hostRawFileName(harness, 1), raw);
    std::string hostFilt;
    harness.host().withDevice(1, [&](sim::SimDevice& d) {
        hostFilt = d.settings.filtFileName.str();
        return 0;
    });
    EXPECT_EQ(hostFilt, filt);
    EXPECT_EQ(client->request("getval 1 ACQ_FiltFileName"), (Lines{filt, "+OK"}));
}

// Shutdown aborts every device, including the idle device 0. Status lines are read until 5 s of
// silence, and the last two must be the finished lines of device 0, then D1.
TEST(Acquisition, ExitAbortsEveryDevice) {
    PluginHarness harness;
    StatusClient status(harness);
    auto client = harness.connectCommand();
    const std::string d0 = deviceName(*client, 0);
    expectOk(*client, "setval 1 ACQ_AcqCount=1000");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    status.readReports(kD1, 1);
    harness.shutdown();
    Lines lines;
    while (auto line = status.readLine(std::chrono::seconds(5))) lines.push_back(*line);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "DEV[" + d0 + "] ACQ_STATUS: finished");
    EXPECT_EQ(lines.back(), "DEV[D1] ACQ_STATUS: finished");
    EXPECT_EQ(harness.host().journalLog().count("call", "AbortAcq 0"), 1u);
    EXPECT_EQ(harness.host().journalLog().count("call", "AbortAcq 1"), 1u);
}

}  // namespace
}  // namespace telectl::test
