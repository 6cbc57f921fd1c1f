/*
 * Drives a CommandServer through a loopback client. SetUp registers four handlers and a connect
 * callback that sends a WELCOME banner. The handlers are plain functions, so they reach the server
 * through gServer and report through atomic flags that SetUp resets. Each request ends with one
 * status line: +OK for 0, or -ERR with the code and a text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "plugins/telectl/net/CommandServer.h"
#include "plugins/telectl/net/tests/LoopbackClient.h"

namespace telectl {
namespace {

using testing::LoopbackClient;
using namespace std::chrono_literals;

// Set in SetUp once the server listens, and cleared in TearDown after the server is destroyed.
CommandServer* gServer = nullptr;
std::atomic<int> gCalls{0};
std::atomic<bool> gEntered{false};
std::atomic<bool> gRelease{false};
std::atomic<bool> gReturned{false};

int32_t noop(const char*, const char*, char*, int32_t*) {
    ++gCalls;
    return 0;
}

int32_t help(const char*, const char*, char*, int32_t*) {
    gServer->sendCommandList();
    return 0;
}

int32_t withData(const char*, const char* arguments, char*, int32_t*) {
    gServer->sendLine(std::string("data1 ") + arguments);
    gServer->sendLine("data2");
    // The non-zero result appears in the status line as -7 with the text the test expects for that
    // code.
    return -7;
}

int32_t slow(const char*, const char*, char*, int32_t*) {
    gEntered = true;
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (!gRelease && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(1ms);
    gReturned = true;
    return 0;
}

void banner(void*) {
    gServer->sendLine("WELCOME");
}

class CommandServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        gCalls = 0;
        gEntered = gRelease = gReturned = false;
        // Port 0 lets the system pick a free port; clients connect to whatever port() reports.
        server = std::make_unique<CommandServer>(0, true);
        ASSERT_TRUE(server->listening()) << server->error();
        gServer = server.get();
        ASSERT_EQ(server->registerCommand("noop", noop), 0);
        ASSERT_EQ(server->registerCommand("help", help), 0);
        ASSERT_EQ(server->registerCommand("data", withData), 0);
        ASSERT_EQ(server->registerCommand("slow", slow), 0);
        server->setConnectCallback(banner, nullptr);
    }
    void TearDown() override {
        server.reset();
        gServer = nullptr;
    }

    std::unique_ptr<LoopbackClient> connect() {
        auto client = std::make_unique<LoopbackClient>(server->port());
        EXPECT_EQ(client->readLine(), "WELCOME");
        return client;
    }

    std::unique_ptr<CommandServer> server;
};

TEST_F(CommandServerTest, RequestsGetBannerDataLinesAndOneStatusLine) {
    auto client = connect();
    ASSERT_TRUE(client->send("noop\r\n"));
    EXPECT_EQ(client->readLine(), "+OK");
    ASSERT_TRUE(client->send("NOOP\n"));
    // Names are matched case-sensitively, so NOOP is unknown (-2).
    EXPECT_EQ(client->readLine(), "-ERR -2 UNKNOWN COMMAND");
    ASSERT_TRUE(client->send("data  a b\n"));
    // Only the one blank after the name is consumed: "data  a b" passes " a b", which gives "data1
    // a b".
    EXPECT_EQ(client->readLine(), "data1  a b");
    EXPECT_EQ(client->readLine(), "data2");
    EXPECT_EQ(client->readLine(), "-ERR -7 DEVICE ID OUT OF RANGE");
    ASSERT_TRUE(client->send("help\n"));
    // The names come in sorted order, one per line, before the handler's own +OK.
    for (const char* name : {"data", "help", "noop", "slow"}) EXPECT_EQ(client->readLine(), name);
    EXPECT_EQ(client->readLine(), "+OK");
    EXPECT_TRUE(client->silentFor(50));
}

TEST_F(CommandServerTest, RegisteringTwiceKeepsTheFirstHandler) {
    EXPECT_EQ(server->registerCommand("help", noop), -1);
    auto client = connect();
    ASSERT_TRUE(client->send("help\n"));
    // help still lists the commands, and noop, which was offered second, is never called.
    EXPECT_EQ(client->readLine(), "data");
    EXPECT_EQ(gCalls, 0);
}

TEST_F(CommandServerTest, PipelinedRequestsAreAnsweredInOrder) {
    auto client = connect();
    std::string batch;
    // Every hundredth request is data, so 20 of the 2000 give three lines each, and the other 1980
    // give +OK; that is the gCalls total checked below.
    for (int i = 0; i < 2000; ++i) batch += (i % 100 == 99) ? "data x\n" : "noop\n";
    ASSERT_TRUE(client->send(batch));
    for (int i = 0; i < 2000; ++i) {
        if (i % 100 == 99) {
            ASSERT_EQ(client->readLine(), "data1 x");
            ASSERT_EQ(client->readLine(), "data2");
            ASSERT_EQ(client->readLine(), "-ERR -7 DEVICE ID OUT OF RANGE");
        } else {
            ASSERT_EQ(client->readLine(), "+OK") << i;
        }
    }
    EXPECT_EQ(gCalls, 1980);
}

TEST_F(CommandServerTest, StopDispatchingWaitsForRunningHandlerThenAnswersUnknown) {
    auto client = connect();
    ASSERT_TRUE(client->send("slow\n"));
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    while (!gEntered && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(gEntered);

    std::thread releaser([] {
        std::this_thread::sleep_for(100ms);
        gRelease = true;
    });
    // Called while slow is parked in its handler; it must not return until the releaser lets slow
    // finish about 100 ms later.
    server->stopDispatching();
    EXPECT_TRUE(gReturned) << "stopDispatching returned while a handler was still running";
    releaser.join();

    EXPECT_EQ(client->readLine(), "+OK");  // the running request still completes
    ASSERT_TRUE(client->send("noop\n"));
    // Once dispatching has stopped, every command is unknown and no handler runs.
    EXPECT_EQ(client->readLine(), "-ERR -2 UNKNOWN COMMAND");
    EXPECT_EQ(gCalls, 0);
}

}  // namespace
}  // namespace telectl
