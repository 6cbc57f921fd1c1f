// The simulated host as a program with the built plug-in, reached over TCP on 127.0.0.1 like any client would.
#include <gtest/gtest.h>

#include <fstream>

#include "PluginHarness.h"
#include "platform/testing/TestSupport.h"

namespace telectl::test {
namespace {

using namespace std::chrono_literals;

TEST(CorvaneSimProgram, LoadsTelectlAndAnswersAClientUntilQuit) {
    platform::testing::TempDir dir("corvane-sim-telectl");
    const int commandPort = freeLoopbackPort();
    const int statusPort = freeLoopbackPort();
    std::ofstream(dir.path() / "telectl.ini")
        << "[Main]\nCorvaneCommandPort=" << commandPort << "\nCorvaneStatusPort=" << statusPort << "\n";
    platform::testing::ChildProcess sim(
        CORVANE_SIM_PROGRAM, {"--plugin", TELECTL_PLUGIN_PATH, "--config-dir", dir.path().string(), "--devices", "2"},
        dir.path() / "stderr.txt");
    ASSERT_TRUE(sim.started());
    ASSERT_EQ(sim.readLine(60s), std::optional<std::string>("corvane-sim: ready"));

    LineClient client(commandPort);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.readLine(), std::optional<std::string>("### CORVANE Telectl ver 1.0 (Build 25) ###"));
    EXPECT_EQ(client.request("getdevcount"), (std::vector<std::string>{"2", "+OK"}));

    ASSERT_TRUE(sim.send("quit\n"));
    EXPECT_EQ(sim.readLine(30s), std::optional<std::string>("ok"));
    EXPECT_EQ(sim.waitExit(30s), std::optional<int>(0));
    EXPECT_TRUE(client.waitClosed());
}

}  // namespace
}  // namespace telectl::test
