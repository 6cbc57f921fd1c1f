// corvane-sim as a black box: a child process with its console on a pipe.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/TestSupport.h"
#include "sim/tests/TestSupport.h"

namespace {

using namespace simtest;

// Wraps platform::testing::ChildProcess running CORVANE_SIM_PROGRAM with the given arguments, with
// the child's standard error going to stderrFile so tests can read the host's log from that file
// afterwards.
class SimProcess {
public:
    SimProcess(std::vector<std::string> args, const std::filesystem::path& stderrFile)
        : child_(CORVANE_SIM_PROGRAM, args, stderrFile) {}

    // Appends the newline that ends a console command; ASSERT_TRUE inside this void helper only
    // stops the helper on failure, so the calling test carries on.
    void send(const std::string& line) { ASSERT_TRUE(child_.send(line + "\n")); }
    void closeInput() { child_.closeInput(); }

    /// The next line on the child's standard output, or "<timeout>" / "<eof>".
    std::string readLine(std::chrono::milliseconds timeout = 10s) {
        // When ChildProcess::readLine yields no value, the single text "<timeout or eof>" comes
        // back, and the loop in the first test compares against exactly that text.
        return child_.readLine(timeout).value_or("<timeout or eof>");
    }

    // Each console command answers with one line, so sending and then reading the next line pairs
    // a command with its reply.
    std::string ask(const std::string& line) {
        send(line);
        return readLine();
    }

    /// Exit status, or -1 when the process has not ended within the time.
    int waitExit(std::chrono::milliseconds timeout) { return child_.waitExit(timeout).value_or(-1); }

    /// False where the system has no signals (Windows): the test then ends the program itself.
    bool signal(int sig) { return child_.sendSignal(sig); }
    void terminate() { child_.terminate(); }

private:
    platform::testing::ChildProcess child_;
};

// Reads the whole file into one string; a file that cannot be opened gives an empty string, so the
// find checks that follow fail rather than crash.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CorvaneSim, ConsoleAnswersAndEndOfInputDoesNotQuit) {
    TempDir dir;
    const auto errFile = dir.path() / "stderr.txt";
    SimProcess sim({"--plugin", recorderPath(), "--config-dir", (dir.path() / "cfg").string(), "--devices", "3"},
                   errFile);
    ASSERT_EQ(sim.readLine(), "corvane-sim: ready");
    EXPECT_EQ(sim.ask("busy 2 on"), "ok");
    EXPECT_EQ(sim.ask("busy 3 on"), "error: no device 3");
    EXPECT_EQ(sim.ask("fail StartAcq always"), "ok");
    EXPECT_EQ(sim.ask("fail Nonsense next"), "error: unknown operation Nonsense");
    EXPECT_EQ(sim.ask("event dtxctrl \"DACs set\" 2"), "ok");
    EXPECT_EQ(sim.ask("infomsg 0 over range"), "ok");
    EXPECT_EQ(sim.ask("event dtxctrl InfoMsg 0"), "ok");
    EXPECT_EQ(sim.ask("plug"), "ok");
    EXPECT_EQ(sim.ask("event recorder FindNew"), "ok");
    EXPECT_EQ(sim.ask("frobnicate"), "error: unknown command frobnicate");

    // The journal shows the events delivered; read lines until the "ok" that ends the listing.
    sim.send("event recorder Sleep 1");
    EXPECT_EQ(sim.readLine(), "ok");
    bool sawDacsSet = false;
    std::string line;
    // Events reach the plug-in asynchronously, so the journal is polled: up to 50 "log" listings
    // with 50 ms between them, about 2.5 s in all, until the DACs set line turns up.
    for (int tries = 0; tries < 50 && !sawDacsSet; ++tries) {
        sim.send("log");
        while ((line = sim.readLine()) != "ok" && line != "<timeout or eof>")
            if (line.find("recorder: DACs set 2") != std::string::npos) sawDacsSet = true;
        if (!sawDacsSet) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(sawDacsSet);

    sim.closeInput();
    // A result of -1 means the child was still running after 300 ms.
    EXPECT_EQ(sim.waitExit(300ms), -1) << "end of input must not stop the host";
    const std::string err = slurp(errFile);
    EXPECT_NE(err.find("recorder: Start 0"), std::string::npos) << err;
    EXPECT_NE(err.find("recorder: InfoMsg 0 result=0 value=0 text=over range"), std::string::npos) << err;
    EXPECT_NE(err.find("recorder: DtxDevNew 3"), std::string::npos) << err;
    // No Exit event may have been logged yet, since the host is still up.
    EXPECT_EQ(err.find("recorder: Exit"), std::string::npos) << err;

    // Where the system has signals, one still ends the host cleanly after its input has ended.
    if (sim.signal(SIGTERM)) {
        ASSERT_EQ(sim.waitExit(10s), 0);
        EXPECT_NE(slurp(errFile).find("recorder: Exit 0"), std::string::npos);
    }
}

TEST(CorvaneSim, QuitAndSigintFireExitAndEndCleanly) {
    // The same check runs once ending the host with the quit command and once with SIGINT.
    for (const bool useQuit : {true, false}) {
        SCOPED_TRACE(useQuit ? "quit" : "SIGINT");
        TempDir dir;
        const auto errFile = dir.path() / "stderr.txt";
        SimProcess sim({"--plugin", recorderPath(), "--config-dir", dir.path().string()}, errFile);
        ASSERT_EQ(sim.readLine(), "corvane-sim: ready");
        if (useQuit)
            EXPECT_EQ(sim.ask("quit"), "ok");
        else if (!sim.signal(SIGINT))
            continue;  // no signals on this system
        ASSERT_EQ(sim.waitExit(10s), 0);
        EXPECT_NE(slurp(errFile).find("recorder: Exit 0"), std::string::npos);
    }
}

TEST(CorvaneSim, InterfaceVersionOverrideLetsThePluginRefuse) {
    TempDir dir;
    const auto errFile = dir.path() / "stderr.txt";
    // 201 is passed as the version word so that it differs from the one the recorder checks; with
    // --no-console, only a signal or terminate() can end the host.
    SimProcess sim(
        {"--plugin", recorderPath(), "--config-dir", dir.path().string(), "--interface-version", "201", "--no-console"},
        errFile);
    ASSERT_EQ(sim.readLine(), "corvane-sim: ready");
    if (sim.signal(SIGTERM))
        ASSERT_EQ(sim.waitExit(10s), 0);
    else
        sim.terminate();
    const std::string err = slurp(errFile);
    EXPECT_NE(err.find("recorder: version mismatch 201"), std::string::npos) << err;
    EXPECT_NE(err.find("not loaded: InitDtxPlugin returned -1"), std::string::npos) << err;
    EXPECT_EQ(err.find("recorder: Start"), std::string::npos) << err;
}

TEST(CorvaneSim, RejectsBadArguments) {
    TempDir dir;
    SimProcess sim({"--devices", "many"}, dir.path() / "stderr.txt");
    // An unparsable --devices value makes the program exit with status 2.
    EXPECT_EQ(sim.waitExit(10s), 2);
    EXPECT_NE(slurp(dir.path() / "stderr.txt").find("--devices takes a number"), std::string::npos);
}

}  // namespace
