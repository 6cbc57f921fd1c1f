// A client that closes its connection and connects again at once, as lab scripts do, is served and never refused;
// a second client while the first is really still connected is refused as before. Both ports.
#include <gtest/gtest.h>

#include <string>

#include "PluginHarness.h"

namespace telectl::test {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

const std::string kRefusal = "-ERR 0 ANOTHER CLIENT CONNECTED!";
const std::string kBanner = "### CORVANE Telectl ver 1.0 (Build 25) ###";
constexpr int kCycles = 300;

/// What a client receives first: one line (without its line feed), or, when the server closes the connection
/// before a line end, the text up to the close (the refusal has no line end).
std::string firstText(LineClient& client, std::chrono::milliseconds timeout = 10s) {
    if (auto line = client.readLine(timeout)) return *line;
    return client.takePending();
}

TEST(Reconnect, CommandClientThatClosesAndReconnectsAtOnceIsNeverRefused) {
    PluginHarness harness;
    int refused = 0;
    for (int i = 0; i < kCycles; ++i) {
        LineClient client(harness.commandPort());
        ASSERT_TRUE(client.connected());
        // The command goes out at once; the client reads what comes first and closes without an empty line,
        // every other time before its reply is there, so the server may still be busy with it when the next
        // client connects.
        ASSERT_TRUE(client.sendLine("noop"));
        const std::string first = firstText(client);
        if (first == kRefusal) {
            ++refused;
            continue;
        }
        ASSERT_EQ(first, kBanner) << "cycle " << i;
        if (i % 2 == 0) {
            ASSERT_EQ(client.readLine(), std::optional<std::string>("+OK")) << "cycle " << i;
        }
    }
    EXPECT_EQ(refused, 0) << "of " << kCycles;
}

TEST(Reconnect, CommandClientThatClosesWithCommandsUnansweredIsRetiredAfterThem) {
    PluginHarness harness;
    for (int i = 0; i < 20; ++i) {
        {
            LineClient client(harness.commandPort());
            ASSERT_EQ(firstText(client), kBanner) << "cycle " << i;
            // Sent and closed at once: the commands still run before the next client is taken on.
            ASSERT_TRUE(client.send("setval 1 ACQ_AcqCount=" + std::to_string(i + 2) + "\nnoop\n"));
        }
        LineClient next(harness.commandPort());
        ASSERT_EQ(firstText(next), kBanner) << "cycle " << i;
        EXPECT_EQ(next.request("getval 1 ACQ_AcqCount"), (Lines{std::to_string(i + 2), "+OK"})) << "cycle " << i;
    }
}

TEST(Reconnect, StatusClientThatClosesAndReconnectsAtOnceIsNeverRefused) {
    PluginHarness harness;
    harness.host().setInfoMessage(1, "ping");
    int refused = 0;
    for (int i = 0; i < kCycles; ++i) {
        LineClient client(harness.statusPort());
        ASSERT_TRUE(client.connected());
        // Nothing is sent to a status client that is taken on until something happens; an information message
        // is repeated until one arrives (lines before the server has taken the client on are dropped).
        std::string first;
        for (int attempt = 0; attempt < 200 && first.empty(); ++attempt) {
            harness.host().fireEvent("dtxctrl", "InfoMsg", 1);
            first = firstText(client, 50ms);
        }
        if (first == kRefusal) {
            ++refused;
            continue;
        }
        ASSERT_EQ(first, "DEV[D1] ACQ_MSG: ping") << "cycle " << i;
    }
    harness.host().waitIdle();
    EXPECT_EQ(refused, 0) << "of " << kCycles;

    // A status client that closes right after connecting, before anything reached it.
    for (int i = 0; i < 100; ++i) {
        { LineClient gone(harness.statusPort()); }
        LineClient client(harness.statusPort());
        std::string first;
        for (int attempt = 0; attempt < 200 && first.empty(); ++attempt) {
            harness.host().fireEvent("dtxctrl", "InfoMsg", 1);
            first = firstText(client, 50ms);
        }
        ASSERT_EQ(first, "DEV[D1] ACQ_MSG: ping") << "cycle " << i;
    }
    harness.host().waitIdle();
}

TEST(Reconnect, ASecondClientWhileTheFirstIsConnectedIsStillRefused) {
    PluginHarness harness;
    auto first = harness.connectCommand();
    LineClient status(harness.statusPort());
    ASSERT_TRUE(status.connected());
    harness.host().setInfoMessage(1, "ping");
    std::optional<std::string> line;
    for (int i = 0; i < 100 && !line; ++i) {
        harness.host().fireEvent("dtxctrl", "InfoMsg", 1);
        line = status.readLine(100ms);
    }
    ASSERT_EQ(line, std::optional<std::string>("DEV[D1] ACQ_MSG: ping"));
    harness.host().waitIdle();
    while (status.readLine(200ms)) {
    }

    for (int i = 0; i < 50; ++i) {
        LineClient second(harness.commandPort());
        ASSERT_TRUE(second.connected());
        EXPECT_EQ(firstText(second), kRefusal) << "cycle " << i;
        EXPECT_TRUE(second.waitClosed());
        LineClient secondStatus(harness.statusPort());
        ASSERT_TRUE(secondStatus.connected());
        EXPECT_EQ(firstText(secondStatus), kRefusal) << "cycle " << i;
        EXPECT_TRUE(secondStatus.waitClosed());
    }

    // A first client in the middle of a line when the second arrives is still connected: the second is refused,
    // the first gets its reply once the line is complete.
    ASSERT_TRUE(first->send("no"));
    LineClient third(harness.commandPort());
    EXPECT_EQ(firstText(third), kRefusal);
    ASSERT_TRUE(first->send("op\n"));
    EXPECT_EQ(first->readLine(), std::optional<std::string>("+OK"));

    // Both first clients keep working.
    EXPECT_EQ(first->request("getdevcount"), (Lines{"2", "+OK"}));
    harness.host().fireEvent("dtxctrl", "InfoMsg", 1);
    EXPECT_EQ(status.readLine(), std::optional<std::string>("DEV[D1] ACQ_MSG: ping"));
}

}  // namespace
}  // namespace telectl::test
