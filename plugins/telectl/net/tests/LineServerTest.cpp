/*
 * Exercises LineServer end to end over loopback sockets. It covers how received bytes become
 * lines, the single-client rule and its refusal text, the hand-over from a closed client to a
 * newcomer, the line length limit, concurrent sendLine, write timeouts for clients that stop
 * reading, and junk input. Recorder collects what the server reports through its callbacks and
 * lets tests wait on it with bounded timeouts. Gate parks the network thread in the line handler
 * so a test can arrange socket traffic before the server reads again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "plugins/telectl/net/LineServer.h"
#include "plugins/telectl/net/tests/LoopbackClient.h"

namespace telectl {
namespace {

using testing::LoopbackClient;
using namespace std::chrono_literals;

// Records what the server reports through its callbacks; waits are bounded.
struct Recorder {
    // Guards every member below. Each callback notifies changed after an update, so nextLine and
    // waitFor check again.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;
    std::vector<std::string> logs;
    int connects = 0;
    int disconnects = 0;
    // Set by attach so that onConnect can send the banner.
    LineServer* server = nullptr;
    std::string banner;  // sent from the connect callback when not empty

    static void onLine(const std::string& line, void* self) {
        auto* r = static_cast<Recorder*>(self);
        std::lock_guard<std::mutex> lock(r->mutex);
        r->lines.push_back(line);
        r->changed.notify_all();
    }
    static void onConnect(void* self) {
        auto* r = static_cast<Recorder*>(self);
        // Sent from inside the connect callback, so the client must receive it before any other
        // line.
        if (!r->banner.empty()) r->server->sendLine(r->banner);
        std::lock_guard<std::mutex> lock(r->mutex);
        ++r->connects;
        r->changed.notify_all();
    }
    static void onDisconnect(void* self) {
        auto* r = static_cast<Recorder*>(self);
        std::lock_guard<std::mutex> lock(r->mutex);
        ++r->disconnects;
        r->changed.notify_all();
    }

    void attach(LineServer& s) {
        server = &s;
        s.setLineHandler(&Recorder::onLine, this);
        s.setConnectCallback(&Recorder::onConnect, this);
        s.setDisconnectCallback(&Recorder::onDisconnect, this);
        s.setLogger([this](const std::string& message) {
            std::lock_guard<std::mutex> lock(mutex);
            logs.push_back(message);
            changed.notify_all();
        });
    }

    std::optional<std::string> nextLine(std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> lock(mutex);
        // Returns nullopt when no line arrives in time; tests use 50 ms timeouts to show that
        // nothing more was delivered.
        if (!changed.wait_for(lock, timeout, [&] { return !lines.empty(); })) return std::nullopt;
        std::string line = lines.front();
        lines.pop_front();
        return line;
    }

    // Clears the records between cases so counts start again at zero; server and banner are kept.
    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        lines.clear();
        logs.clear();
        connects = disconnects = 0;
    }

    template <typename Predicate>
    bool waitFor(Predicate predicate, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate runs with the mutex held, so it may read any member directly.
        return changed.wait_for(lock, timeout, [&] { return predicate(*this); });
    }
};

class LineServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<LineServer>(0, true);
        ASSERT_TRUE(server->listening()) << server->error();
        recorder.attach(*server);
    }

    std::unique_ptr<LoopbackClient> connect() {
        auto client = std::make_unique<LoopbackClient>(server->port());
        EXPECT_TRUE(client->connected());
        // Returns only after the server has reported the connection, so later steps do not race
        // the accept.
        EXPECT_TRUE(recorder.waitFor([](Recorder& r) { return r.connects > 0; }));
        return client;
    }

    Recorder recorder;
    std::unique_ptr<LineServer> server;
};

TEST(LineServerPortTest, OpeningFailsWithoutException) {
    LineServer first(0, true);
    ASSERT_TRUE(first.listening());
    EXPECT_GT(first.port(), 0);
    EXPECT_TRUE(first.error().empty());

    // Binding a port already in use fails, which shows in listening() and error() rather than as
    // an exception; sendLine then returns 1, as it does with no client.
    LineServer taken(first.port(), true);
    EXPECT_FALSE(taken.listening());
    EXPECT_FALSE(taken.error().empty());
    EXPECT_EQ(taken.sendLine("x"), 1);

    // 70000 is above the largest TCP port, 65535.
    LineServer invalid(70000, true);
    EXPECT_FALSE(invalid.listening());
    EXPECT_FALSE(invalid.error().empty());
}

TEST_F(LineServerTest, CutsReceivedBytesIntoLines) {
    struct Step {
        std::string data;
        std::vector<std::string> lines;  // expected once this step's data is in
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Each step's lines must arrive once that step's bytes are in. A carriage return ends the
    // text, so "ab\rcd" gives only "ab".
    const std::vector<Case> cases = {
        {"crlf", {{"noop\r\n", {"noop"}}}},
        {"two lines in one chunk", {{"first\nsecond\n", {"first", "second"}}}},
        {"split line", {{"ge", {}}, {"tval x\n", {"getval x"}}}},
        {"carriage return in the middle", {{"ab\rcd\n", {"ab"}}}},
        {"blanks kept", {{"  a  b \n", {"  a  b "}}}},
        // The bytes after a zero byte, to the end of that chunk, are ignored; the line goes on in the next one.
        {"zero byte", {{std::string("x\nab\0cd\n", 8), {"x"}}, {"ef\n", {"abef"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connect();
        for (const Step& step : c.steps) {
            ASSERT_TRUE(client->send(step.data));
            for (const std::string& expected : step.lines) EXPECT_EQ(recorder.nextLine(), expected);
        }
        // Fifty milliseconds without a line counts as no further line.
        EXPECT_FALSE(recorder.nextLine(50ms).has_value());
        client.reset();
        // Waiting for the disconnect before the reset keeps it out of the next case's counts.
        ASSERT_TRUE(recorder.waitFor([&](Recorder& r) { return r.disconnects == 1; }));
        recorder.reset();
    }
}

TEST_F(LineServerTest, ConnectCallbackLinesArriveFirstAndSendLineReachesClient) {
    recorder.banner = "hello there";
    // With no client connected, sendLine returns 1.
    EXPECT_EQ(server->sendLine("nobody"), 1);
    auto client = connect();
    EXPECT_EQ(client->readLine(), "hello there");
    EXPECT_TRUE(server->connected());
    EXPECT_EQ(server->sendLine("status"), 0);
    // An empty string is still sent as an empty line.
    EXPECT_EQ(server->sendLine(""), 0);
    EXPECT_EQ(client->readLine(), "status");
    EXPECT_EQ(client->readLine(), "");
}

TEST_F(LineServerTest, EmptyLineClosesWithoutReplyAndNextClientIsServed) {
    for (const char* ending : {"\n", "\r\n"}) {
        SCOPED_TRACE(ending == std::string("\n") ? "lf" : "crlf");
        auto client = connect();
        // The empty line ends the session: "a" is handled, "b" after it never is, and the client
        // sees the close with no text.
        ASSERT_TRUE(client->send(std::string("a\n") + ending + "b\n"));
        EXPECT_EQ(recorder.nextLine(), "a");
        std::string rest;
        EXPECT_TRUE(client->readUntilClosed(rest));
        EXPECT_EQ(rest, "");
        EXPECT_TRUE(recorder.waitFor([&](Recorder& r) { return r.disconnects == 1; }));
        EXPECT_FALSE(recorder.nextLine(50ms).has_value()) << "line after the empty one was handled";
        recorder.reset();
    }
    auto next = connect();
    ASSERT_TRUE(next->send("again\n"));
    EXPECT_EQ(recorder.nextLine(), "again");
}

TEST_F(LineServerTest, SecondClientIsRefusedAndFirstKeepsWorking) {
    auto first = connect();
    LoopbackClient second(server->port());
    ASSERT_TRUE(second.connected());
    std::string received;
    EXPECT_TRUE(second.readUntilClosed(received));
    // The refusal has no line end: it is exactly 32 bytes, followed by the close.
    EXPECT_EQ(received, "-ERR 0 ANOTHER CLIENT CONNECTED!");
    EXPECT_EQ(received.size(), 32u);

    EXPECT_EQ(server->sendLine("still here"), 0);
    EXPECT_EQ(first->readLine(), "still here");
    ASSERT_TRUE(first->send("ping\n"));
    EXPECT_EQ(recorder.nextLine(), "ping");
    // The refused newcomer was never reported as a connection.
    EXPECT_EQ(recorder.connects, 1);
}

// Holds the network thread inside the line handler on the line "hold" until opened, so that a test can arrange
// what is waiting on the sockets when the server next looks at them.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    Recorder* recorder = nullptr;

    static void onLine(const std::string& line, void* self) {
        auto* g = static_cast<Gate*>(self);
        if (line == "hold") {
            std::unique_lock<std::mutex> lock(g->mutex);
            g->entered = true;
            g->changed.notify_all();
            // Bounded at 10 s, so a test that fails before release() does not hold the network
            // thread for ever.
            g->changed.wait_for(lock, 10s, [&] { return g->open; });
            return;
        }
        // Every other line goes on to the Recorder as usual.
        Recorder::onLine(line, g->recorder);
    }
    bool waitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// Each line is at most 50 bytes with its line feed, so 1000 lines stay under 50,000 bytes waiting
// on the socket.
std::string numberedLines(int count, std::vector<std::string>& expected) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        expected.push_back("line " + std::to_string(i) + " " + std::string(40, 'x'));
        text += expected.back() + "\n";
    }
    return text;
}

TEST_F(LineServerTest, ClientThatClosedIsRetiredAfterItsLinesAndTheNewcomerIsTakenOn) {
    Gate gate;
    gate.recorder = &recorder;
    server->setLineHandler(&Gate::onLine, &gate);
    std::vector<std::string> expected;
    {
        auto first = connect();
        // "hold" parks the network thread; the lines sent next stay unread when the first client
        // closes at the end of the block.
        ASSERT_TRUE(first->send("hold\n"));
        ASSERT_TRUE(gate.waitEntered());
        // Lines the server has not read yet, then the end: the first client has closed, not the server.
        ASSERT_TRUE(first->send(numberedLines(1000, expected)));
    }
    LoopbackClient second(server->port());
    ASSERT_TRUE(second.connected());
    // Released only once the newcomer is connected, so the server finds both the closed client's
    // unread data and the waiting newcomer.
    gate.release();

    // Everything the first client sent before closing is handled, then it is retired, then the second is served.
    for (const std::string& line : expected) ASSERT_EQ(recorder.nextLine(), line);
    // Two connects and one disconnect: the newcomer was taken on, not refused.
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.connects == 2 && r.disconnects == 1; }));
    EXPECT_TRUE(server->connected());
    EXPECT_EQ(server->sendLine("welcome"), 0);
    EXPECT_EQ(second.readLine(), "welcome");
    ASSERT_TRUE(second.send("second\n"));
    EXPECT_EQ(recorder.nextLine(), "second");
}

TEST_F(LineServerTest, ClientWithUnreadLinesIsStillConnectedAndTheNewcomerIsRefused) {
    Gate gate;
    gate.recorder = &recorder;
    server->setLineHandler(&Gate::onLine, &gate);
    auto first = connect();
    ASSERT_TRUE(first->send("hold\n"));
    ASSERT_TRUE(gate.waitEntered());
    std::vector<std::string> expected;
    ASSERT_TRUE(first->send(numberedLines(1000, expected)));  // waiting to be read when the second arrives
    // Here the first client stays open, so the newcomer must be refused.
    LoopbackClient second(server->port());
    ASSERT_TRUE(second.connected());
    gate.release();

    std::string received;
    EXPECT_TRUE(second.readUntilClosed(received));
    EXPECT_EQ(received, "-ERR 0 ANOTHER CLIENT CONNECTED!");
    for (const std::string& line : expected) ASSERT_EQ(recorder.nextLine(), line);
    EXPECT_EQ(server->sendLine("still yours"), 0);
    EXPECT_EQ(first->readLine(), "still yours");
    // Read under the recorder's lock: the first client's close at the end of the test is reported meanwhile.
    EXPECT_TRUE(recorder.waitFor([](Recorder& r) { return r.connects == 1 && r.disconnects == 0; }, 0ms));
}

TEST_F(LineServerTest, ClientThatClosesAndReconnectsAtOnceIsNeverRefused) {
    recorder.banner = "hello";
    // Each client closes as it leaves scope and the next connects at once; reading the banner
    // shows it was taken on and not refused.
    for (int i = 0; i < 300; ++i) {
        LoopbackClient client(server->port());
        ASSERT_TRUE(client.connected());
        ASSERT_EQ(client.readLine(), "hello") << "cycle " << i;
        ASSERT_TRUE(client.send("x\n"));
        ASSERT_EQ(recorder.nextLine(), "x") << "cycle " << i;
    }
    // And a connection reset instead of an orderly end.
    for (int i = 0; i < 100; ++i) {
        LoopbackClient client(server->port());
        ASSERT_EQ(client.readLine(), "hello") << "cycle " << i;
        client.resetOnClose();
    }
    LoopbackClient last(server->port());
    EXPECT_EQ(last.readLine(), "hello");
    // 300 and 100 cycles plus the last client give 401 connects, and every earlier client has been
    // reported gone.
    EXPECT_TRUE(recorder.waitFor([](Recorder& r) { return r.connects == 401 && r.disconnects == 400; }));
}

// A client that sent more than the server has read (an over-long line, so the end of its stream waits behind the
// unread bytes) and closed no longer counts: the next one is taken on, never refused.
TEST_F(LineServerTest, ClientThatClosedAfterAnOverlongLineNeverBlocksTheNext) {
    recorder.banner = "hello";
    // All three floods exceed the 65,536-byte line limit: 200 KB and 1 MB with no line end, and
    // 200 KB ending in a line feed.
    const std::string sizes[] = {std::string(200 * 1024, 'x'), std::string(1024 * 1024, 'x'),
                                 std::string(200 * 1024, 'x') + "\n"};
    int cycles = 0;
    for (const std::string& flood : sizes) {
        for (int i = 0; i < 100; ++i, ++cycles) {
            LoopbackClient client(server->port());
            ASSERT_EQ(client.readLine(), "hello") << "cycle " << cycles << ", " << flood.size() << " bytes";
            client.send(flood);  // may fail once the server has dropped the client for its line
        }
    }
    LoopbackClient last(server->port());
    EXPECT_EQ(last.readLine(), "hello");
    // cycles is 300 here: three floods of 100 clients each.
    EXPECT_TRUE(recorder.waitFor([&](Recorder& r) { return r.connects == cycles + 1 && r.disconnects == cycles; }));
}

// While the client's data is unread the newcomer waits for it to be read; a client that never stops sending is
// there, and the newcomer is refused all the same instead of waiting for ever.
TEST_F(LineServerTest, NewcomerIsRefusedWhileTheClientKeepsSending) {
    // Static, so the captureless lambda, which is passed as a plain function pointer, can reach
    // it.
    static std::atomic<long> received{0};
    server->setLineHandler([](const std::string&, void*) { ++received; }, nullptr);
    auto first = connect();
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        std::string chunk;
        // Chunks of 8,192 bytes of short lines, sent until the test stops the loop or a send
        // fails.
        for (int i = 0; i < 4096; ++i) chunk += "y\n";
        while (!stop && first->send(chunk)) {
        }
    });
    while (received < 1000) std::this_thread::sleep_for(1ms);
    LoopbackClient second(server->port());
    ASSERT_TRUE(second.connected());
    std::string refusal;
    EXPECT_TRUE(second.readUntilClosed(refusal, 10000));
    EXPECT_EQ(refusal, "-ERR 0 ANOTHER CLIENT CONNECTED!");
    stop = true;
    sender.join();
    EXPECT_EQ(server->sendLine("still yours"), 0);
    EXPECT_EQ(recorder.connects, 1);
}

TEST_F(LineServerTest, DestroyWhileANewcomerWaitsForTheClosedClient) {
    Gate gate;
    gate.recorder = &recorder;
    server->setLineHandler(&Gate::onLine, &gate);
    {
        auto first = connect();
        ASSERT_TRUE(first->send("hold\n"));
        ASSERT_TRUE(gate.waitEntered());
    }
    LoopbackClient second(server->port());
    ASSERT_TRUE(second.connected());
    std::thread opener([&] {
        std::this_thread::sleep_for(100ms);
        gate.release();
    });
    // The server is destroyed while the handler is still parked; the opener releases it 100 ms
    // later.
    server.reset();
    opener.join();
    std::string received;
    EXPECT_TRUE(second.readUntilClosed(received));
    // Every reported connect has a matching disconnect report.
    EXPECT_EQ(recorder.disconnects, recorder.connects);
}

TEST_F(LineServerTest, NewClientStartsWithEmptyPendingText) {
    {
        auto client = connect();
        // An unfinished line with no line feed; it must not be put in front of the next client's
        // line.
        ASSERT_TRUE(client->send("unfinished"));
    }
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.disconnects == 1; }));
    auto next = connect();
    ASSERT_TRUE(next->send("fresh\n"));
    EXPECT_EQ(recorder.nextLine(), "fresh");
}

TEST_F(LineServerTest, DestroyWhileConnectedClosesClientAndReportsOnce) {
    auto client = connect();
    ASSERT_TRUE(client->send("x\n"));
    ASSERT_EQ(recorder.nextLine(), "x");
    server.reset();
    // The disconnect has been reported by the time the destructor returns.
    EXPECT_EQ(recorder.disconnects, 1);
    std::string rest;
    EXPECT_TRUE(client->readUntilClosed(rest));
}

TEST_F(LineServerTest, CloseClientFromAnotherThread) {
    auto client = connect();
    server->closeClient();
    EXPECT_EQ(recorder.disconnects, 1);  // closeClient waits for the cleanup
    EXPECT_FALSE(server->connected());
    std::string rest;
    EXPECT_TRUE(client->readUntilClosed(rest));
    EXPECT_EQ(server->sendLine("gone"), 1);
    recorder.reset();
    auto next = connect();
    EXPECT_EQ(server->sendLine("back"), 0);
    EXPECT_EQ(next->readLine(), "back");
}

TEST_F(LineServerTest, OverlongLineDropsClientAndServerServesNext) {
    // Exactly the limit is still a line.
    auto client = connect();
    // kMaxLineLength bytes plus the line feed still make one line.
    ASSERT_TRUE(client->send(std::string(LineServer::kMaxLineLength, 'a') + "\n"));
    auto line = recorder.nextLine();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->size(), LineServer::kMaxLineLength);

    // One byte more, without a line end: dropped with a log message.
    client->send(std::string(LineServer::kMaxLineLength + 1, 'b'));
    std::string rest;
    EXPECT_TRUE(client->readUntilClosed(rest));
    EXPECT_TRUE(recorder.waitFor([](Recorder& r) { return r.disconnects == 1 && !r.logs.empty(); }));
    EXPECT_NE(recorder.logs.front().find("longer than"), std::string::npos) << recorder.logs.front();
    EXPECT_FALSE(recorder.nextLine(50ms).has_value());

    recorder.reset();
    auto next = connect();
    ASSERT_TRUE(next->send("short\n"));
    EXPECT_EQ(recorder.nextLine(), "short");
}

// The limit in plain numbers, so that a changed constant cannot move the test along with it.
TEST_F(LineServerTest, LineOf65536BytesIsServedAndOf65537DropsTheClient) {
    auto client = connect();
    ASSERT_TRUE(client->send(std::string(65536, 'a') + "\nafter\n"));
    auto line = recorder.nextLine();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->size(), 65536u);
    EXPECT_EQ(recorder.nextLine(), "after");

    client->send(std::string(65537, 'b') + "\nnever\n");  // complete, one byte too long
    std::string rest;
    EXPECT_TRUE(client->readUntilClosed(rest));
    EXPECT_TRUE(recorder.waitFor([](Recorder& r) { return r.disconnects == 1; }));
    EXPECT_FALSE(recorder.nextLine(50ms).has_value());
}

TEST_F(LineServerTest, ConcurrentSendLineNeverInterleaves) {
    auto client = connect();
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    // Each thread's line i has fixed content, so the reader can rebuild it from the thread digit
    // and its own count; filler runs from 50 to 3,049 bytes.
    auto lineOf = [](int thread, int index) {
        // Lengths vary so that lines straddle the socket's write boundaries.
        return "t" + std::to_string(thread) + ":" + std::to_string(index) + ":" +
               std::string(static_cast<size_t>(50 + (index * 37 + thread * 101) % 3000), char('a' + thread));
    };
    std::vector<std::thread> senders;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                if (server->sendLine(lineOf(t, i)) != 0) ++failures;
        });
    }
    std::map<int, int> nextIndex;
    for (int received = 0; received < kThreads * kLines; ++received) {
        auto line = client->readLine();
        ASSERT_TRUE(line.has_value()) << "after " << received << " lines";
        // This works because thread numbers are single digits after the leading "t".
        const int thread = (*line)[1] - '0';
        ASSERT_GE(thread, 0);
        ASSERT_LT(thread, kThreads);
        // Lines from different threads may follow each other in any order, but each line must be
        // whole and in order within its own thread.
        ASSERT_EQ(*line, lineOf(thread, nextIndex[thread])) << "a line was cut or mixed with another";
        ++nextIndex[thread];
    }
    for (auto& s : senders) s.join();
    EXPECT_EQ(failures, 0);
}

TEST_F(LineServerTest, ClientThatStopsReadingIsDroppedAndServerStaysUsable) {
    server->setWriteTimeout(300);
    LoopbackClient stuck(server->port(), 4096);
    ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.connects == 1; }));
    const std::string big(64 * 1024, 'x');
    int result = 0;
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (result == 0 && std::chrono::steady_clock::now() < giveUp) result = server->sendLine(big);
    EXPECT_EQ(result, 1) << "sendLine never gave up on a client that does not read";
    EXPECT_TRUE(recorder.waitFor([](Recorder& r) { return r.disconnects == 1 && !r.logs.empty(); }));
    // After the drop there is no client, so sendLine fails at once.
    EXPECT_EQ(server->sendLine("nobody"), 1);

    recorder.reset();
    auto next = connect();
    EXPECT_EQ(server->sendLine("welcome"), 0);
    EXPECT_EQ(next->readLine(), "welcome");
}

TEST_F(LineServerTest, HandlerRepliesOfANonReadingClientDoNotStallTheServer) {
    // The network thread itself writes (a handler replying); the bound must apply there too.
    server->setWriteTimeout(300);
    // Static for the same reason as received above: the captureless lambda cannot capture the
    // server.
    static LineServer* target = nullptr;
    target = server.get();
    // Each request makes the network thread itself send a 1000-byte reply.
    server->setLineHandler([](const std::string&, void*) { target->sendLine(std::string(1000, 'r')); }, nullptr);
    {
        LoopbackClient stuck(server->port(), 4096);
        ASSERT_TRUE(recorder.waitFor([](Recorder& r) { return r.connects == 1; }));
        std::string requests;
        for (int i = 0; i < 20000; ++i) requests += "q\n";
        // The server stops reading while its replies cannot be written, so this may not all go through.
        std::thread writer([&] { stuck.send(requests); });
        EXPECT_TRUE(recorder.waitFor([](Recorder& r) { return r.disconnects == 1; }, 30s));
        writer.join();
    }
    // Attaching again puts back the Recorder's line handler, which was replaced above.
    recorder.attach(*server);
    recorder.reset();
    auto next = connect();
    ASSERT_TRUE(next->send("alive\n"));
    EXPECT_EQ(recorder.nextLine(), "alive");
}

TEST_F(LineServerTest, GarbageAndVanishingClientsNeverHurtTheServer) {
    // A fixed seed makes every run send the same junk.
    std::mt19937 random(12345);
    for (int round = 0; round < 20; ++round) {
        LoopbackClient client(server->port());
        std::string junk(static_cast<size_t>(random() % 4000), '\0');
        for (char& c : junk) c = static_cast<char>(random() % 256);
        // Every third round also sends carriage returns, line feeds and a zero byte.
        if (round % 3 == 0) junk += std::string("\r\r\n\0\n", 5);
        client.send(junk);
        // Every second round a second client connects while the first is still open, so refusals
        // happen too.
        if (round % 2 == 0) {
            LoopbackClient extra(server->port());  // a second client at the same time
            extra.send("zz\n");
        }
    }
    // The server may still be working through the vanished clients: a fresh client that is not refused must be
    // served.
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        LoopbackClient client(server->port());
        ASSERT_TRUE(client.connected());
        if (!client.silentFor(100)) continue;  // refused while an earlier client was still being served
        ASSERT_TRUE(client.send("sane\n"));
        served = recorder.waitFor([](Recorder& r) {
            for (const std::string& line : r.lines)
                if (line == "sane") return true;
            return false;
        });
    }
    EXPECT_TRUE(served);
}

}  // namespace
}  // namespace telectl
