// Device enumeration, naming, the device selector and the device commands of the first issue.
#include <gtest/gtest.h>

#include <algorithm>

#include "PluginHarness.h"

namespace telectl::test {
namespace {

using Lines = std::vector<std::string>;

const std::string kDevice0 = "0 Lumetra2 USB W0012_H07";  // no label: id, interface, chip id

TEST(DeviceCommands, SelectorErrorsAndAllDevices) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    struct Step {
        std::string request;
        Lines reply;
    } steps[] = {
        {"getchipscount", {"-ERR -3 DEVICE ID MISSING"}},
        {"getchipscount    ", {"-ERR -3 DEVICE ID MISSING"}},
        {"getchipscount 2", {"-ERR -7 DEVICE ID OUT OF RANGE"}},
        {"getchipscount -1", {"-ERR -7 DEVICE ID OUT OF RANGE"}},
        {"getchipscount abc", {"-ERR -5 INVALID DEVICE ID"}},
        {"getchipscount all", {"DEV[" + kDevice0 + "] 1", "DEV[D1] 2", "+OK"}},
        {"getchipscount 1", {"2", "+OK"}},  // no prefix once the all-devices command is over
        {"getchipscount D1", {"2", "+OK"}},
        {"getchipscount 1x", {"2", "+OK"}},
        {"getdevname all", {"0=" + kDevice0, "1=D1", "+OK"}},
        {"getdevname \"" + kDevice0 + "\"", {"0=" + kDevice0, "+OK"}},
        {"getdevcount", {"2", "+OK"}},
        {"getdevcount ignored words", {"2", "+OK"}},
    };
    for (const auto& step : steps) EXPECT_EQ(client->request(step.request), step.reply) << step.request;
}

TEST(DeviceCommands, AllDevicesStopsAtTheFirstFailure) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    harness.host().setFailure("reconnectDevice", sim::FailureMode::Always);
    EXPECT_EQ(client->request("reconnectdevice all"), Lines{"-ERR 1 ERROR"});
    EXPECT_EQ(harness.host().journalLog().count("fail", "reconnectDevice"), 1u);
    harness.host().clearFailures();
    EXPECT_EQ(client->request("reconnectdevice all"), Lines{"+OK"});
    EXPECT_EQ(client->request("getchipscount 0"), (Lines{"1", "+OK"}));
}

TEST(DeviceCommands, NoDevices) {
    HarnessOptions options;
    options.devices.clear();
    PluginHarness harness(options);
    auto client = harness.connectCommand();
    EXPECT_EQ(client->request("getdevcount"), (Lines{"0", "+OK"}));
    EXPECT_EQ(client->request("getdevname all"), Lines{"+OK"});
    EXPECT_EQ(client->request("getdevname 0"), Lines{"-ERR -7 DEVICE ID OUT OF RANGE"});
}

TEST(DeviceCommands, NewDeviceIsAddedBeforeTheNotification) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    EXPECT_EQ(client->request("findnewdevices"), Lines{"+OK"});  // nothing plugged: no notification
    for (const char* count : {"3", "4"}) {
        harness.host().plugDevice();
        ASSERT_TRUE(client->sendLine("findnewdevices"));
        // The notification comes from the host's event thread: before or after the reply.
        Lines received;
        while (received.size() < 2) {
            auto line = client->readLine();
            ASSERT_TRUE(line);
            received.push_back(*line);
        }
        std::sort(received.begin(), received.end());
        EXPECT_EQ(received, (Lines{"+OK", "@NEW_DEVICE"}));
        // Once the notification is out, the device is in the list.
        EXPECT_EQ(client->request("getdevcount"), (Lines{count, "+OK"}));
    }
    EXPECT_EQ(client->request("getdevname 3"), (Lines{"3=D3", "+OK"}));
}

TEST(DeviceCommands, NewDeviceWithoutClientIsStillAdded) {
    PluginHarness harness;
    harness.host().plugDevice();
    EXPECT_EQ(harness.host().findNewDevices(), 0);
    harness.host().waitIdle();
    auto client = harness.connectCommand();
    EXPECT_EQ(client->request("getdevcount"), (Lines{"3", "+OK"}));
}

TEST(DeviceCommands, RenamedDeviceKeepsItsSelectorName) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    harness.host().setDeviceLabel(0, "Renamed");
    harness.host().fireEvent("dtxctrl", "DtxDevChanged", 0);
    harness.host().waitIdle();
    EXPECT_EQ(client->request("getdevname 0"), (Lines{"0=Renamed", "+OK"}));
    EXPECT_EQ(client->request("getdevname Renamed"), Lines{"-ERR -5 INVALID DEVICE ID"});
    EXPECT_EQ(client->request("getdevname \"" + kDevice0 + "\""), (Lines{"0=Renamed", "+OK"}));
    EXPECT_EQ(client->request("getchipscount all"), (Lines{"DEV[Renamed] 1", "DEV[D1] 2", "+OK"}));
}

TEST(DeviceCommands, HostResultsAreReported) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    EXPECT_EQ(client->request("reconnectdevice 1"), Lines{"+OK"});
    EXPECT_EQ(harness.host().journalLog().count("call", "reconnectDevice 1"), 1u);
    harness.host().setFailure("reconnectDevice", sim::FailureMode::Next);
    EXPECT_EQ(client->request("reconnectdevice 1"), Lines{"-ERR -1 ERROR"});
    harness.host().setFailure("findNewDevices", sim::FailureMode::Next);
    EXPECT_EQ(client->request("findnewdevices"), Lines{"-ERR -1 ERROR"});
}

// The host announces a device it already announced: the list grows by a record of the same id and name. The
// name selects the record that the host's events for that id reach, and the device number it answers is that
// record's position.
TEST(DeviceCommands, RepeatedAnnouncementNameAndEventsReachTheSameRecord) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    for (int repeat = 0; repeat < 2; ++repeat) {
        harness.host().fireEvent("dtxctrl", "DtxDevNew", 1);
        EXPECT_EQ(client->readLine(), std::optional<std::string>("@NEW_DEVICE"));
    }
    harness.host().waitIdle();
    EXPECT_EQ(client->request("getdevcount"), (Lines{"4", "+OK"}));
    EXPECT_EQ(client->request("getdevname all"), (Lines{"0=" + kDevice0, "1=D1", "2=D1", "3=D1", "+OK"}));
    EXPECT_EQ(client->request("getdevname D1"), (Lines{"1=D1", "+OK"}));
    EXPECT_EQ(client->request("getdevname \"" + kDevice0 + "\""), (Lines{"0=" + kDevice0, "+OK"}));

    // A setting made through the name is one of the record at that position.
    EXPECT_EQ(client->request("setval D1 ACQ_AcqCount=7"), Lines{"+OK"});
    EXPECT_EQ(client->request("getval 1 ACQ_AcqCount"), (Lines{"7", "+OK"}));

    // A save deferred through the name completes when the host reports the end of that device's acquisition.
    harness.host().setBusy(1, true);
    EXPECT_EQ(client->request("savedacs D1"), Lines{"-ERR -23 CANNOT SAVE DACS NOW, DACS WILL BE SAVED WHEN POSSIBLE"});
    harness.host().setBusy(1, false);
    harness.host().fireEvent("dtxctrl", "AcqCompleted", 1);
    EXPECT_EQ(client->readLine(), std::optional<std::string>("@DACS_SAVED"));

    // And a load deferred through the name completes at the host's "DACs set" for that id.
    harness.host().setBusy(1, true);
    EXPECT_EQ(client->request("loaddacs D1"),
              Lines{"-ERR -22 CANNOT LOAD DACS NOW, DACS WILL BE LOADED WHEN POSSIBLE"});
    harness.host().setBusy(1, false);
    harness.host().fireEvent("dtxctrl", "DACs set", 1);
    EXPECT_EQ(client->readLine(), std::optional<std::string>("@DACS_LOADED"));
    harness.host().waitIdle();
    EXPECT_EQ(client->request("noop"), Lines{"+OK"});
    EXPECT_EQ(client->readLine(std::chrono::milliseconds(300)), std::nullopt);
}

TEST(DeviceCommands, ReconnectDevicePassesTheListPosition) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    harness.host().fireEvent("dtxctrl", "DtxDevNew", 1);  // position 2 holds host id 1 again
    EXPECT_EQ(client->readLine(), std::optional<std::string>("@NEW_DEVICE"));
    harness.host().plugDevice();  // host id 2, at position 3
    ASSERT_TRUE(client->sendLine("findnewdevices"));
    Lines received;
    while (received.size() < 2) {
        auto line = client->readLine();
        ASSERT_TRUE(line);
        received.push_back(*line);
    }
    EXPECT_EQ(client->request("getdevname all"), (Lines{"0=" + kDevice0, "1=D1", "2=D1", "3=D2", "+OK"}));
    harness.host().clearJournal();

    EXPECT_EQ(client->request("reconnectdevice 2"), Lines{"+OK"});
    EXPECT_EQ(client->request("reconnectdevice 3"), Lines{"-ERR -1 ERROR"});  // the host has no device 3
    EXPECT_EQ(client->request("reconnectdevice D1"), Lines{"+OK"});
    const std::vector<std::string> calls = [&] {
        std::vector<std::string> texts;
        for (const auto& entry : harness.host().journal())
            if (entry.kind == "call" && entry.text.starts_with("reconnectDevice")) texts.push_back(entry.text);
        return texts;
    }();
    EXPECT_EQ(calls, (std::vector<std::string>{"reconnectDevice 2", "reconnectDevice 3", "reconnectDevice 1"}));
    harness.host().clearJournal();
    EXPECT_EQ(client->request("reconnectdevice all"), Lines{"-ERR 1 ERROR"});  // stops at position 3
    EXPECT_EQ(harness.host().journalLog().count("call", "reconnectDevice"), 4u);
}

TEST(DeviceEvents, InfoMessagesGoToTheStatusPort) {
    PluginHarness harness;
    LineClient status(harness.statusPort());
    ASSERT_TRUE(status.connected());
    // The server takes the client on its own thread: repeat the first message until it gets through.
    harness.host().setInfoMessage(1, "ready");
    std::optional<std::string> first;
    for (int i = 0; i < 100 && !first; ++i) {
        harness.host().fireEvent("dtxctrl", "InfoMsg", 1);
        first = status.readLine(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(first, std::optional<std::string>("DEV[D1] ACQ_MSG: ready"));
    harness.host().waitIdle();
    while (status.readLine(std::chrono::milliseconds(200))) {
    }

    // The message for no device is still fetched (the failure injected here shows the call) but sends nothing.
    harness.host().setFailure("getInfoMessage", sim::FailureMode::Next);
    harness.host().fireEvent("dtxctrl", "InfoMsg", -1);
    harness.host().waitIdle();
    EXPECT_EQ(harness.host().journalLog().count("fail", "getInfoMessage"), 1u);
    harness.host().setInfoMessage(1, "hello there");
    harness.host().fireEvent("dtxctrl", "InfoMsg", 1);
    harness.host().fireEvent("dtxctrl", "InfoMsg", 7);  // no such device
    harness.host().setInfoMessage(0, "zero");
    harness.host().fireEvent("dtxctrl", "InfoMsg", 0);
    EXPECT_EQ(status.readLine(), std::optional<std::string>("DEV[D1] ACQ_MSG: hello there"));
    EXPECT_EQ(status.readLine(), std::optional<std::string>("DEV[" + kDevice0 + "] ACQ_MSG: zero"));
}

}  // namespace
}  // namespace telectl::test
