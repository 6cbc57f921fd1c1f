// The simulated host as a program with the built plug-in, reached over TCP on 127.0.0.1 like any client would.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "PluginHarness.h"
#include "platform/testing/TestSupport.h"

namespace telectl::test {
namespace {

using namespace std::chrono_literals;

TEST(CorvaneSimProgram, LoadsTelectlAndAnswersAClientUntilQuit) {
    platform::testing::TempDir dir("corvane-sim-telectl");
    // Two fresh ports are written into the config the program reads, so it does not collide with
    // other tests.
    const int commandPort = freeLoopbackPort();
    const int statusPort = freeLoopbackPort();
    std::ofstream(dir.path() / "telectl.ini")
        << "[Main]\nCorvaneCommandPort=" << commandPort << "\nCorvaneStatusPort=" << statusPort << "\n";
    // Runs the simulator with the built plug-in and the temporary config directory; its stderr
    // goes to a file there.
    platform::testing::ChildProcess sim(
        CORVANE_SIM_PROGRAM, {"--plugin", TELECTL_PLUGIN_PATH, "--config-dir", dir.path().string(), "--devices", "2"},
        dir.path() / "stderr.txt");
    ASSERT_TRUE(sim.started());
    // Connecting only after "ready" on stdout avoids racing the plug-in's start; 60 s bounds a
    // slow start.
    ASSERT_EQ(sim.readLine(60s), std::optional<std::string>("corvane-sim: ready"));

    LineClient client(commandPort);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.readLine(), std::optional<std::string>("### CORVANE Telectl ver 1.0 (Build 25) ###"));
    EXPECT_EQ(client.request("getdevcount"), (std::vector<std::string>{"2", "+OK"}));

    // "quit" on stdin must be answered "ok", end the process with 0 and close the client's
    // connection.
    ASSERT_TRUE(sim.send("quit\n"));
    EXPECT_EQ(sim.readLine(30s), std::optional<std::string>("ok"));
    EXPECT_EQ(sim.waitExit(30s), std::optional<int>(0));
    EXPECT_TRUE(client.waitClosed());
}

// A second simulated host on ports the first one holds would answer "ready" while its clients reach the first:
// it ends with an error instead, and the first one serves on.
TEST(CorvaneSimProgram, ASecondHostOnPortsInUseEndsWithAnError) {
    platform::testing::TempDir dir("corvane-sim-twice");
    const int commandPort = freeLoopbackPort();
    const int statusPort = freeLoopbackPort();
    std::ofstream(dir.path() / "telectl.ini")
        << "[Main]\nCorvaneCommandPort=" << commandPort << "\nCorvaneStatusPort=" << statusPort << "\n";
    // Both hosts share the config directory and so the same ports; they differ only in device
    // count and stderr file.
    auto start = [&](const char* devices, const char* log) {
        return std::make_unique<platform::testing::ChildProcess>(
            CORVANE_SIM_PROGRAM,
            std::vector<std::string>{"--plugin", TELECTL_PLUGIN_PATH, "--config-dir", dir.path().string(), "--devices",
                                     devices},
            dir.path() / log);
    };
    auto first = start("2", "first.txt");
    ASSERT_EQ(first->readLine(60s), std::optional<std::string>("corvane-sim: ready"));

    auto second = start("3", "second.txt");
    // No line at all means the second host never announced "ready" before exiting with 1.
    EXPECT_EQ(second->readLine(60s), std::nullopt);
    EXPECT_EQ(second->waitExit(30s), std::optional<int>(1));
    std::ifstream log(dir.path() / "second.txt");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The whole stderr file is read into one string and searched for the plug-in's error prefix.
    EXPECT_NE(text.find("corvane-sim: telectl: "), std::string::npos) << text;  // the reason, as telectl gave it

    LineClient client(commandPort);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.readLine(), std::optional<std::string>("### CORVANE Telectl ver 1.0 (Build 25) ###"));
    // A device count of 2, not 3, shows the reply comes from the first host.
    EXPECT_EQ(client.request("getdevcount"), (std::vector<std::string>{"2", "+OK"}));
    ASSERT_TRUE(first->send("quit\n"));
    EXPECT_EQ(first->waitExit(30s), std::optional<int>(0));
}

}  // namespace
}  // namespace telectl::test
