// telectl.ini's ListenAddress and AllowedClients: who may reach the two ports, and what a bad value does.
#include <gtest/gtest.h>

#include <string>

#include "PluginHarness.h"

namespace telectl::test {
namespace {

using namespace std::chrono_literals;
using platform::testing::LoopbackSocket;

const std::string kBanner = "### CORVANE Telectl ver 1.0 (Build 25) ###";

// Everything the server sends before it closes, within the time.
std::string untilClosed(LoopbackSocket& socket, bool& closed) {
    std::string received;
    LoopbackSocket::Receive result;
    while ((result = socket.receive(received, 5s)) == LoopbackSocket::Receive::data) {
    }
    closed = result == LoopbackSocket::Receive::closed;
    return received;
}

HarnessOptions withMain(const std::string& lines) {
    HarnessOptions options;
    options.mainSection = lines;
    return options;
}

TEST(ClientFencing, ClientsOutsideTheListAreClosedAtOnceOnBothPorts) {
    PluginHarness harness(withMain("AllowedClients=127.0.0.1, 10.0.0.0/8\n"));
    for (int port : {harness.commandPort(), harness.statusPort()}) {
        SCOPED_TRACE(port);
        LoopbackSocket outsider(port, 0, "127.0.0.2");
        ASSERT_TRUE(outsider.connected());
        bool closed = false;
        EXPECT_EQ(untilClosed(outsider, closed), "") << "no banner, no refusal text";
        EXPECT_TRUE(closed);
    }
    EXPECT_TRUE(harness.host().journalLog().waitFor("log", "connection from 127.0.0.2", 5s));
    EXPECT_EQ(harness.host().journalLog().count("log", "connection from 127.0.0.2"), 2u);

    // The allowed address is served as always, on both ports.
    auto client = harness.connectCommand();
    EXPECT_EQ(client->request("getdevcount"), (std::vector<std::string>{"2", "+OK"}));
    LineClient status(harness.statusPort());
    harness.host().setInfoMessage(1, "ping");
    std::optional<std::string> line;
    for (int i = 0; i < 100 && !line; ++i) {
        harness.host().fireEvent("dtxctrl", "InfoMsg", 1);
        line = status.readLine(100ms);
    }
    EXPECT_EQ(line, std::optional<std::string>("DEV[D1] ACQ_MSG: ping"));
    harness.host().waitIdle();
}

TEST(ClientFencing, BadValuesAreReportedAndEveryoneIsServedAsBefore) {
    PluginHarness harness(withMain("ListenAddress=lab-pc\nAllowedClients=127.0.0.1; 127.0.0.2\n"));
    EXPECT_EQ(harness.host().journalLog().count("log", "ListenAddress=lab-pc is not an IPv4 address"), 1u);
    EXPECT_EQ(harness.host().journalLog().count("log", "AllowedClients=127.0.0.1; 127.0.0.2 cannot be used"), 1u);
    LoopbackSocket fromTwo(harness.commandPort(), 0, "127.0.0.2");
    std::string received;
    while (received.find('\n') == std::string::npos && fromTwo.receive(received, 5s) == LoopbackSocket::Receive::data) {
    }
    EXPECT_EQ(received, kBanner + "\n");
}

TEST(ClientFencing, ListenAddressThatIsNotOursFallsBackToEveryAddress) {
    PluginHarness harness(withMain("ListenAddress=192.0.2.1\n"));  // a documentation address, never this machine's
    EXPECT_EQ(harness.host().journalLog().count("log", "listening on every address instead"), 1u);
    harness.connectCommand();
}

}  // namespace
}  // namespace telectl::test
