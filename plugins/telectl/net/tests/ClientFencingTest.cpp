// Who may connect, and who keeps the slot: the allowed clients, TCP keepalive, and clients that do not read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugins/telectl/net/LineServer.h"
#include "plugins/telectl/net/tests/LoopbackClient.h"

namespace telectl {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackClient;

struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
    void attach(LineServer& server) {
        server.setLogger([this](const std::string& message) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(message);
        });
    }
    std::vector<std::string> copy() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

void sendBanner(void* server) {
    static_cast<LineServer*>(server)->sendLine("banner");
}

std::unique_ptr<LineServer> serverFor(const char* allowed, Log& log) {
    LineServer::ListenOptions options;
    options.address = 0;  // every address: both loopback addresses reach it
    auto list = ClientAllowList::parse(allowed);
    EXPECT_TRUE(list.has_value());
    options.allowedClients = *list;
    auto server = std::make_unique<LineServer>(0, options);
    EXPECT_TRUE(server->listening()) << server->error();
    log.attach(*server);
    server->setConnectCallback(&sendBanner, server.get());
    return server;
}

TEST(ClientFencingTest, OnlyAllowedClientsGetTheBanner) {
    Log log;
    auto server = serverFor("127.0.0.1", log);
    platform::testing::LoopbackSocket outsider(server->port(), 0, "127.0.0.2");
    ASSERT_TRUE(outsider.connected()) << "127.0.0.2 is not usable here";
    std::string received;
    auto result = outsider.receive(received, 5s);
    EXPECT_EQ(result, platform::testing::LoopbackSocket::Receive::closed);
    EXPECT_EQ(received, "") << "an outsider must see neither banner nor refusal text";
    ASSERT_EQ(log.copy().size(), 1u);
    EXPECT_NE(log.copy()[0].find("127.0.0.2"), std::string::npos) << log.copy()[0];
    EXPECT_FALSE(server->connected());

    LoopbackClient insider(server->port());
    EXPECT_EQ(insider.readLine(), "banner");
    // While the slot is taken, an outsider is still closed silently, and an insider gets the refusal.
    platform::testing::LoopbackSocket second(server->port(), 0, "127.0.0.2");
    received.clear();
    EXPECT_EQ(second.receive(received, 5s), platform::testing::LoopbackSocket::Receive::closed);
    EXPECT_EQ(received, "");
    LoopbackClient another(server->port());
    std::string refusal;
    EXPECT_TRUE(another.readUntilClosed(refusal));
    EXPECT_EQ(refusal, "-ERR 0 ANOTHER CLIENT CONNECTED!");
}

TEST(ClientFencingTest, RangeLetsTheWholeLoopbackNetworkIn) {
    Log log;
    auto server = serverFor("10.0.0.0/8, 127.0.0.0/8", log);
    {
        platform::testing::LoopbackSocket fromTwo(server->port(), 0, "127.0.0.2");
        std::string received;
        while (received.find('\n') == std::string::npos &&
               fromTwo.receive(received, 5s) == platform::testing::LoopbackSocket::Receive::data) {
        }
        EXPECT_EQ(received, "banner\n");
    }
    EXPECT_TRUE(log.copy().empty());
}

// Keepalive probes are answered by a peer that is there: a quiet client keeps its slot through several of them.
TEST(ClientFencingTest, QuietClientKeepsItsSlotThroughKeepaliveProbes) {
    LineServer::ListenOptions options;
    options.address = 0x7F000001;
    options.keepAlive = {1, 1, 2};  // a vanished peer would be dropped after about 3 s
    LineServer server(0, options);
    ASSERT_TRUE(server.listening());
    LoopbackClient quiet(server.port());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!server.connected() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(server.connected());
    EXPECT_TRUE(quiet.silentFor(5000));
    EXPECT_TRUE(server.connected());
    EXPECT_EQ(server.sendLine("still yours"), 0);
    EXPECT_EQ(quiet.readLine(), "still yours");
}

TEST(ClientFencingTest, ListeningAddressIsTheOneGiven) {
    LineServer::ListenOptions options;
    options.address = 0x7F000002;  // 127.0.0.2
    LineServer server(0, options);
    ASSERT_TRUE(server.listening()) << server.error();
    LoopbackClient onOne(server.port());  // 127.0.0.1: nothing listens on that address and port
    EXPECT_FALSE(onOne.connected());

    options.address = 0xC0000201;  // 192.0.2.1, documentation only: not an address of this machine
    LineServer elsewhere(0, options);
    EXPECT_FALSE(elsewhere.listening());
    EXPECT_NE(elsewhere.error().find("192.0.2.1"), std::string::npos) << elsewhere.error();
}

// Lines for a client that does not read wait in its queue; the sender never waits, and past the limit the
// client is dropped while another server's client goes on undisturbed.
TEST(ClientFencingTest, ClientThatDoesNotReadCostsOnlyItself) {
    Log log;
    LineServer stuckServer(0, true);
    LineServer otherServer(0, true);
    log.attach(stuckServer);
    stuckServer.setOutputLimit(4 * 1024 * 1024);
    stuckServer.setWriteTimeout(60000);  // only the limit drops it here
    LoopbackClient stuck(stuckServer.port(), 4096);
    LoopbackClient other(otherServer.port());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while ((!stuckServer.connected() || !otherServer.connected()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(stuckServer.connected() && otherServer.connected());

    // One thread sends to both, as the tick does: each line to the reading client arrives at once.
    const std::string big(4000, 'm');
    int queued = 0;
    int result = 0;
    for (int i = 0; i < 5000 && result == 0; ++i) {
        result = stuckServer.sendLine(big);
        if (result == 0) ++queued;
        ASSERT_EQ(otherServer.sendLine("tick " + std::to_string(i)), 0);
        ASSERT_EQ(other.readLine(), "tick " + std::to_string(i));
    }
    EXPECT_EQ(result, 1) << "the queue never overflowed";
    EXPECT_GT(queued, 100);
    EXPECT_EQ(stuckServer.sendLine("gone"), 1);
    std::string rest;
    EXPECT_TRUE(stuck.readUntilClosed(rest, 10000));
    // What the client got before the drop is whole lines, but for the one being written when it was dropped.
    std::size_t start = 0;
    for (std::size_t end = rest.find('\n'); end != std::string::npos; start = end + 1, end = rest.find('\n', start))
        ASSERT_EQ(rest.substr(start, end - start), big);
    EXPECT_LE(rest.size() - start, big.size());
    const auto lines = log.copy();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("does not take"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace telectl
