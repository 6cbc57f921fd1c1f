// corvane-sim as a black box: a child process with its console on a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/tests/TestSupport.h"

namespace {

using namespace simtest;

class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args, const std::filesystem::path& stderrFile) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            const int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, STDERR_FILENO);
            close(in[0]), close(in[1]), close(out[0]), close(out[1]), close(err);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(CORVANE_SIM_PROGRAM));
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(CORVANE_SIM_PROGRAM, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~SimProcess() {
        closeInput();
        if (fromChild_ >= 0) close(fromChild_);
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void send(const std::string& line) {
        const std::string data = line + "\n";
        ASSERT_EQ(write(toChild_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }
    void closeInput() {
        if (toChild_ >= 0) close(toChild_);
        toChild_ = -1;
    }

    /// The next line on the child's standard output, or "<timeout>" / "<eof>".
    std::string readLine(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto eol = buffer_.find('\n');
            if (eol != std::string::npos) {
                std::string line = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "<timeout>";
            pollfd fd{fromChild_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[512];
            const ssize_t n = read(fromChild_, chunk, sizeof chunk);
            if (n <= 0) return "<eof>";
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    std::string ask(const std::string& line) {
        send(line);
        return readLine();
    }

    /// Exit status, or -1 when the process has not ended within the time.
    int waitExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return -1;
    }

    void signal(int sig) { kill(pid_, sig); }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    bool exited_ = false;
    std::string buffer_;
};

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
    for (int tries = 0; tries < 50 && !sawDacsSet; ++tries) {
        sim.send("log");
        while ((line = sim.readLine()) != "ok" && line != "<timeout>" && line != "<eof>")
            if (line.find("recorder: DACs set 2") != std::string::npos) sawDacsSet = true;
        if (!sawDacsSet) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(sawDacsSet);

    sim.closeInput();
    EXPECT_EQ(sim.waitExit(300ms), -1) << "end of input must not stop the host";
    EXPECT_EQ(slurp(errFile).find("recorder: Exit"), std::string::npos);

    sim.signal(SIGTERM);
    ASSERT_EQ(sim.waitExit(10s), 0);
    const std::string err = slurp(errFile);
    EXPECT_NE(err.find("recorder: Start 0"), std::string::npos) << err;
    EXPECT_NE(err.find("recorder: InfoMsg 0 result=0 value=0 text=over range"), std::string::npos) << err;
    EXPECT_NE(err.find("recorder: DtxDevNew 3"), std::string::npos) << err;
    EXPECT_NE(err.find("recorder: Exit 0"), std::string::npos) << err;
}

TEST(CorvaneSim, QuitAndSigintFireExitAndEndCleanly) {
    for (const bool useQuit : {true, false}) {
        SCOPED_TRACE(useQuit ? "quit" : "SIGINT");
        TempDir dir;
        const auto errFile = dir.path() / "stderr.txt";
        SimProcess sim({"--plugin", recorderPath(), "--config-dir", dir.path().string()}, errFile);
        ASSERT_EQ(sim.readLine(), "corvane-sim: ready");
        if (useQuit)
            EXPECT_EQ(sim.ask("quit"), "ok");
        else
            sim.signal(SIGINT);
        ASSERT_EQ(sim.waitExit(10s), 0);
        EXPECT_NE(slurp(errFile).find("recorder: Exit 0"), std::string::npos);
    }
}

TEST(CorvaneSim, InterfaceVersionOverrideLetsThePluginRefuse) {
    TempDir dir;
    const auto errFile = dir.path() / "stderr.txt";
    SimProcess sim(
        {"--plugin", recorderPath(), "--config-dir", dir.path().string(), "--interface-version", "201", "--no-console"},
        errFile);
    ASSERT_EQ(sim.readLine(), "corvane-sim: ready");
    sim.signal(SIGTERM);
    ASSERT_EQ(sim.waitExit(10s), 0);
    const std::string err = slurp(errFile);
    EXPECT_NE(err.find("recorder: version mismatch 201"), std::string::npos) << err;
    EXPECT_NE(err.find("not loaded: InitDtxPlugin returned -1"), std::string::npos) << err;
    EXPECT_EQ(err.find("recorder: Start"), std::string::npos) << err;
}

TEST(CorvaneSim, RejectsBadArguments) {
    TempDir dir;
    SimProcess sim({"--devices", "many"}, dir.path() / "stderr.txt");
    EXPECT_EQ(sim.waitExit(10s), 2);
    EXPECT_NE(slurp(dir.path() / "stderr.txt").find("--devices takes a number"), std::string::npos);
}

}  // namespace
