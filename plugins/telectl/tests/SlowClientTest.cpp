// A client that does not read, or reads slowly, costs only itself: the tick, the other port and the plug-in's
// Exit go on as if it were not there.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "AcquisitionSupport.h"

namespace telectl::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kD1 = "D1";

HarnessOptions noopEveryTick() {
    HarnessOptions options;
    options.mainSection = "NoopInterval=1\n";
    return options;
}

// The longest wait between two lines accepted by `counts` during `span`, read by `read`(time-out).
template <class Reader, class Counts>
Clock::duration longestGap(Reader read, Clock::duration span, Counts counts, int& seen) {
    const auto end = Clock::now() + span;
    auto last = Clock::now();
    Clock::duration longest{};
    while (Clock::now() < end) {
        auto line = read(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
        const auto now = Clock::now();
        if (line && !counts(*line)) continue;
        longest = std::max(longest, now - last);
        last = now;
        if (line) ++seen;
    }
    return longest;
}

// Long information messages for device 1 from the host's event thread until `stop`.
std::thread pushLongMessages(PluginHarness& harness, std::atomic<bool>& stop) {
    harness.host().setInfoMessage(1, std::string(4000, 'm'));
    return std::thread([&harness, &stop] {
        while (!stop) {
            for (int i = 0; i < 20; ++i) harness.host().fireEvent("dtxctrl", "InfoMsg", 1);
            harness.host().waitIdle();
        }
    });
}

TEST(SlowClient, StatusClientThatNeverReadsStallsNeitherTheTickNorTheCommandPort) {
    PluginHarness harness(noopEveryTick());
    auto client = harness.connectCommand();
    expectOk(*client, "setval 1 ACQ_AcqCount=1000");
    expectOk(*client, "setval 1 ACQ_AcqTime=0.1");
    platform::testing::LoopbackSocket stuck(harness.statusPort(), 4096);  // never reads
    ASSERT_TRUE(stuck.connected());
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});  // progress lines on the status port every tick

    std::atomic<bool> stop{false};
    std::thread pusher = pushLongMessages(harness, stop);
    int noops = 0;
    const auto gap = longestGap([&](auto t) { return client->readLine(t); }, 3s,
                                [](const std::string& line) { return line == "@NOOP"; }, noops);
    EXPECT_LT(gap, 1500ms) << "the tick stood still (one @NOOP per 0.1 s tick expected)";
    EXPECT_GT(noops, 10);
    EXPECT_EQ(client->request("abort 1"), Lines{"+OK"});
    stop = true;
    pusher.join();
}

TEST(SlowClient, ExitIsQuickWhateverTheClientsDo) {
    PluginHarness harness(noopEveryTick());
    ScratchDirectory scratch;
    auto client = harness.connectCommand();
    expectOk(*client, "setval 1 ACQ_AcqCount=1000");
    expectOk(*client, "setval 1 ACQ_AcqTime=0.1");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    // Neither client reads: the command client keeps asking for long listings, the status client gets long messages.
    platform::testing::LoopbackSocket stuck(harness.statusPort(), 4096);
    ASSERT_TRUE(stuck.connected());
    std::string requests;
    for (int i = 0; i < 2000; ++i) requests += "getvarlist 1\n";
    std::thread asker([&] { client->send(requests); });
    std::atomic<bool> stop{false};
    std::thread pusher = pushLongMessages(harness, stop);
    std::this_thread::sleep_for(1500ms);

    const auto start = Clock::now();
    harness.shutdown();  // while messages keep coming
    EXPECT_LT(Clock::now() - start, 2s) << "Exit waited for clients that do not read";
    stop = true;
    pusher.join();
    asker.join();
}

TEST(SlowClient, SlowCommandReaderWithPipelinedPicturesDoesNotHoldUpTheStatusPort) {
    PluginHarness harness(noopEveryTick());  // the tick also sends to the slow client
    ScratchDirectory scratch;
    StatusClient status(harness);
    auto client = harness.connectCommand();
    setUpFileRun(*client, scratch, 2, "0.1");
    ASSERT_EQ(client->request("start 1"), Lines{"+OK"});
    status.readUntil(kD1, "ACQ_STATUS: finished");
    const Lines picture = client->request("getlastframe 1");
    ASSERT_EQ(picture.back(), "+OK");

    // Device 0 reports every tick on the status port; the next command client asks for 80 pictures at once and
    // takes its replies a byte every 10 ms.
    const std::string reporter = "DEV[" + deviceName(*client, 0) + "] ";
    expectOk(*client, "setval 0 ACQ_AcqCount=1000");
    expectOk(*client, "setval 0 ACQ_AcqTime=0.1");
    ASSERT_EQ(client->request("start 0"), Lines{"+OK"});
    client.reset();
    platform::testing::LoopbackSocket slow(harness.commandPort(), 4096);
    ASSERT_TRUE(slow.connected());
    std::string requests;
    for (int i = 0; i < 80; ++i) requests += "getlastframe 1\n";
    ASSERT_TRUE(slow.send(requests));
    std::atomic<bool> stop{false};
    std::size_t received = 0;
    std::thread reader([&] {
        std::string bytes;
        while (!stop) {
            if (slow.receive(bytes, 10ms, 1) == platform::testing::LoopbackSocket::Receive::closed) break;
            std::this_thread::sleep_for(10ms);
        }
        received = bytes.size();
    });

    int reports = 0;
    const auto gap = longestGap([&](auto t) { return status.readLine(t); }, 3s,
                                [&](const std::string& line) { return line.rfind(reporter, 0) == 0; }, reports);
    stop = true;
    reader.join();
    EXPECT_LT(gap, 1500ms) << "device 0's reports stood still";
    EXPECT_GT(reports, 10);
    EXPECT_GT(received, 0u);
}

}  // namespace
}  // namespace telectl::test
