// telectl.ini's ListenAddress and AllowedClients: who may reach the two ports, and what a bad value does.
#include <gtest/gtest.h>

#include <string>

#include "PluginHarness.h"

namespace telectl::test {
namespace {

using namespace std::chrono_literals;
using platform::testing::LoopbackSocket;

// The first line the command port sends a client it admits; the open-list test compares the
// received bytes with it plus a newline.
const std::string kBanner = "### CORVANE Telectl ver 1.0 (Build 25) ###";

// Everything the server sends before it closes, within the time.
std::string untilClosed(LoopbackSocket& socket, bool& closed) {
    // Collects every chunk the socket yields; the loop ends on the first result that is not data.
    std::string received;
    LoopbackSocket::Receive result;
    while ((result = socket.receive(received, 5s)) == LoopbackSocket::Receive::data) {
    }
    // True only when the loop ended because the server closed the connection, so a 5 s timeout
    // with nothing closed leaves it false and fails the caller's check.
    closed = result == LoopbackSocket::Receive::closed;
    return received;
}

// Only mainSection is set; the text goes into the ini's main section as given, so every line
// passed in carries its own newline.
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
    // The journal may lag behind the closed sockets, so wait for the first entry before counting;
    // two matches means one refusal a port.
    EXPECT_TRUE(harness.host().journalLog().waitFor("log", "connection from 127.0.0.2", 5s));
    EXPECT_EQ(harness.host().journalLog().count("log", "connection from 127.0.0.2"), 2u);

    // The allowed address is served as always, on both ports.
    auto client = harness.connectCommand();
    EXPECT_EQ(client->request("getdevcount"), (std::vector<std::string>{"2", "+OK"}));
    LineClient status(harness.statusPort());
    harness.host().setInfoMessage(1, "ping");
    std::optional<std::string> line;
    // Fires the event again until a line arrives, up to 100 tries of 100 ms, since the status
    // client may not be registered when the first event fires.
    for (int i = 0; i < 100 && !line; ++i) {
        harness.host().fireEvent("dtxctrl", "InfoMsg", 1);
        line = status.readLine(100ms);
    }
    EXPECT_EQ(line, std::optional<std::string>("DEV[D1] ACQ_MSG: ping"));
    // Lets the host finish the events the loop fired before the harness goes away.
    harness.host().waitIdle();
}

// A value that cannot be read is no fence at all if it opens the ports: it closes them to all but 127.0.0.1, and
// says so at start and at every refused connection.
TEST(ClientFencing, BadValuesCloseThePortsToAllButTheLoopback) {
    for (const char* list : {"127.0.0.1,abc", "127.0.0.1,", "127.0.0.1 127.0.0.2", "127.0.0.1; 127.0.0.2",
                             "127.0.0.1 ; lab PCs", "127.0.0.0/33", ","}) {
        SCOPED_TRACE(list);
        PluginHarness harness(withMain(std::string("AllowedClients=") + list + "\n"));
        // Logged once at start, and the same text is embedded in each refusal, so the count below
        // is two: one a port.
        const std::string problem = std::string("AllowedClients=") + list + " cannot be used";
        EXPECT_EQ(harness.host().journalLog().count("log", problem), 1u);
        for (int port : {harness.commandPort(), harness.statusPort()}) {
            LoopbackSocket outsider(port, 0, "127.0.0.2");
            ASSERT_TRUE(outsider.connected());
            bool closed = false;
            EXPECT_EQ(untilClosed(outsider, closed), "");
            EXPECT_TRUE(closed);
        }
        EXPECT_TRUE(harness.host().journalLog().waitFor("log", "connection from 127.0.0.2", 5s));
        EXPECT_EQ(harness.host().journalLog().count("log", "refused: not an allowed client (" + problem), 2u);
        auto client = harness.connectCommand();
        EXPECT_EQ(client->request("getdevcount"), (std::vector<std::string>{"2", "+OK"}));
    }
}

TEST(ClientFencing, AbsentOrEmptyListStaysOpenToEveryone) {
    // No key, an empty value and a value of one space all leave the ports open.
    for (const char* main : {"", "AllowedClients=\n", "AllowedClients= \n"}) {
        SCOPED_TRACE(main);
        PluginHarness harness(withMain(main));
        LoopbackSocket fromTwo(harness.commandPort(), 0, "127.0.0.2");
        std::string received;
        // Reads until a newline has arrived, so the whole banner line is compared, or until
        // receive stops giving data.
        while (received.find('\n') == std::string::npos &&
               fromTwo.receive(received, 5s) == LoopbackSocket::Receive::data) {
        }
        EXPECT_EQ(received, kBanner + "\n");
    }
}

TEST(ClientFencing, ListenAddressThatCannotBeUsedListensOnTheLoopbackOnly) {
    // No address, and a documentation address that is never this machine's.
    const struct {
        const char* value;
        const char* log;
    } cases[] = {{"lab-pc", "ListenAddress=lab-pc is not an IPv4 address; listening on the loopback (127.0.0.1) only"},
                 {"192.0.2.1", "listening on the loopback (127.0.0.1) only"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        PluginHarness harness(withMain(std::string("ListenAddress=") + c.value + "\n"));
        EXPECT_EQ(harness.host().journalLog().count("log", c.log), 1u);
        // A loopback client is served in both cases, so the fallback really listens.
        EXPECT_EQ(harness.connectCommand()->request("getdevcount"), (std::vector<std::string>{"2", "+OK"}));
    }
}

}  // namespace
}  // namespace telectl::test
