// DAC commands and the deferred DAC operations of a busy device.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "PluginHarness.h"

namespace telectl::test {
namespace {

using Lines = std::vector<std::string>;

// Reads the value straight from the simulated device, bypassing telectl; at() throws on an index
// past the device's DACs, and the callback's 0 is only what withDevice requires back.
uint16_t deviceDac(sim::SimHost& host, int device, size_t index) {
    uint16_t value = 0;
    host.withDevice(device, [&](sim::SimDevice& d) {
        value = d.dacValues.at(index);
        return 0;
    });
    return value;
}

TEST(Dacs, GetDacsListsOneChip) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    Lines chip1 = client->request("getdacs 1 1");
    // 25 DACs on the chip, three lines each (value, A_ level, M_ maximum), then "+OK".
    ASSERT_EQ(chip1.size(), 25u * 3u + 1u);
    EXPECT_EQ(Lines(chip1.begin(), chip1.begin() + 3), (Lines{"THL=100", "A_THL=0.3153", "M_THL=511"}));
    EXPECT_EQ(Lines(chip1.begin() + 9, chip1.begin() + 12), (Lines{"IKrum=5", "A_IKrum=0.1216", "M_IKrum=255"}));
    EXPECT_EQ(chip1.back(), "+OK");
    const struct {
        const char* request;
        const char* error;
    } errors[] = {
        {"getdacs 1", "-ERR -4 PARAMETER MISSING"},        {"getdacs 1 x", "-ERR -6 INVALID PARAMETER"},
        {"getdacs 1 2", "-ERR -8 PARAMETER OUT OF RANGE"}, {"getdacs 1 -1", "-ERR -8 PARAMETER OUT OF RANGE"},
        {"getdacs 0 1", "-ERR -8 PARAMETER OUT OF RANGE"}, {"getdacs 0 99999999999", "-ERR -8 PARAMETER OUT OF RANGE"},
    };
    for (const auto& e : errors) EXPECT_EQ(client->request(e.request), Lines{e.error}) << e.request;
    Lines all = client->request("getdacs all 0");
    // "all" gives chip 0 of both devices, 75 lines each, every line prefixed with its device's
    // name in DEV[...].
    ASSERT_EQ(all.size(), 2u * 75u + 1u);
    EXPECT_EQ(all[0], "DEV[0 Lumetra2 USB W0012_H07] THL=100");
    EXPECT_EQ(all[75], "DEV[D1] THL=100");
}

TEST(Dacs, ChipAddressingAndSettingLimits) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    EXPECT_EQ(client->request("setval 1 DACV_THL[1]=500"), Lines{"+OK"});
    // The device stores its chips one after another, 25 entries each, so THL of chip 1 is at 25 +
    // 0 and chip 0's THL at 0 is untouched.
    EXPECT_EQ(deviceDac(harness.host(), 1, 25 + 0), 500);  // chip 1 entries follow the 25 of chip 0
    EXPECT_EQ(deviceDac(harness.host(), 1, 0), 100);
    Lines chip0 = client->request("getdacs 1 0");
    Lines chip1 = client->request("getdacs 1 1");
    EXPECT_NE(std::find(chip0.begin(), chip0.end(), "THL=100"), chip0.end());
    EXPECT_NE(std::find(chip1.begin(), chip1.end(), "THL=500"), chip1.end());
    EXPECT_NE(std::find(chip1.begin(), chip1.end(), "A_THL=1.1763"), chip1.end());  // read back after the save
    // A setting beyond the DAC's width never reaches the device.
    EXPECT_EQ(client->request("setval 1 DACV_IKrum[0]=256"), Lines{"-ERR -12 INVALID VALUE"});
    EXPECT_EQ(client->request("setval 1 DACV_IKrum[0]=-1"), Lines{"-ERR -12 INVALID VALUE"});
    EXPECT_EQ(client->request("setval 1 DACV_IKrum[0]=255"), Lines{"+OK"});
    EXPECT_EQ(deviceDac(harness.host(), 1, 3), 255);
    // Back to the host's defaults.
    EXPECT_EQ(client->request("setdefaultdacs 1"), Lines{"+OK"});
    // setdefaultdacs makes exactly one setDefaultDacs call, and chip 1's THL reads 100 again.
    EXPECT_EQ(client->request("getval 1 DACV_THL[1]"), (Lines{"100", "+OK"}));
    EXPECT_EQ(harness.host().journalLog().count("call", "setDefaultDacs 1"), 1u);
}

TEST(Dacs, UnmeasuredLevelShowsNA) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    // A negative level for DAC 0 of device 0 counts as unmeasured; loaddacs is needed so telectl
    // reads it again.
    harness.host().setDacAnalogOverride(0, 0, -1.0);
    EXPECT_EQ(client->request("loaddacs 0"), Lines{"+OK"});
    Lines chip0 = client->request("getdacs 0 0");
    ASSERT_GE(chip0.size(), 3u);
    EXPECT_EQ(chip0[1], "A_THL=NA");
    // A failed analog read still lets loaddacs succeed, with all 25 levels shown as NA; only a
    // failed getDacs makes it an error.
    harness.host().setFailure("getDacsAnalog", sim::FailureMode::Next);
    EXPECT_EQ(client->request("loaddacs 0"), Lines{"+OK"});
    chip0 = client->request("getdacs 0 0");
    EXPECT_EQ(std::count_if(chip0.begin(), chip0.end(), [](const std::string& l) { return l.ends_with("=NA"); }), 25);
    harness.host().setFailure("getDacs", sim::FailureMode::Next);
    EXPECT_EQ(client->request("loaddacs 0"), Lines{"-ERR -1 ERROR"});
}

TEST(Dacs, BusyDeviceDefersSaveUntilAcquisitionCompleted) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    harness.host().setBusy(0, true);
    // The refusal leaves a save pending on device 0.
    EXPECT_EQ(client->request("savedacs 0"), Lines{"-ERR -23 CANNOT SAVE DACS NOW, DACS WILL BE SAVED WHEN POSSIBLE"});
    // A changed setting is kept while its save waits.
    EXPECT_EQ(client->request("setval 0 DACV_THL[0]=300"), Lines{"-ERR -14 ERROR CHANGING VARIABLE"});
    EXPECT_EQ(client->request("getval 0 DACV_THL[0]"), (Lines{"300", "+OK"}));
    // The device keeps 100 until a deferred save goes through.
    EXPECT_EQ(client->request("savedacs all"), Lines{"-ERR 1 ERROR"});
    EXPECT_EQ(deviceDac(harness.host(), 0, 0), 100);

    // Still busy 2 s after the event: the save fails and stays pending.
    harness.host().fireEvent("dtxctrl", "AcqCompleted", 0);
    EXPECT_EQ(client->readLine(), std::optional<std::string>("@DACS_SAVING_FAILED"));
    EXPECT_EQ(deviceDac(harness.host(), 0, 0), 100);

    // Free again before the wait ends: saved.
    harness.host().setBusy(0, true, std::chrono::milliseconds(300));
    harness.host().fireEvent("dtxctrl", "AcqCompleted", 0);
    EXPECT_EQ(client->readLine(), std::optional<std::string>("@DACS_SAVED"));
    EXPECT_EQ(deviceDac(harness.host(), 0, 0), 300);
}

// A write the host refuses is an error, and what getval shows stays what the device holds.
TEST(Dacs, RefusedWritesAreErrorsAndLeaveTheDevicesValuesShown) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    const struct {
        const char* operation;
        const char* request;
        Lines reply;
        const char* name;
        const char* shown;
    } cases[] = {
        {"setDacs", "setval 1 DACV_THL[0]=200", {"-ERR -14 ERROR CHANGING VARIABLE"}, "DACV_THL[0]", "100"},
        {"setDacs", "savedacs 1", {"-ERR -1 ERROR"}, "DACV_THL[0]", "100"},
        {"setDefaultDacs", "setdefaultdacs 1", {"-ERR -1 ERROR"}, "DACV_THL[0]", "100"},
        {"SetAcqPars", "setval 1 ACQ_AcqTime=0.07", {"-ERR -14 ERROR CHANGING VARIABLE"}, "ACQ_AcqTime", "0.1"},
        {"SetRawOutput",
         "setval 1 ACQ_FileOutputEnabled=TRUE",
         {"-ERR -14 ERROR CHANGING VARIABLE"},
         "ACQ_FileOutputEnabled",
         "FALSE"},
        {"SetFiltOutput",
         "setval 1 ACQ_FiltChain=Clusters",
         {"-ERR -14 ERROR CHANGING VARIABLE"},
         "ACQ_FiltChain",
         "None"},
        {"setHwItem", "setval 1 HW_HV=150", {"-ERR -14 ERROR CHANGING VARIABLE"}, "HW_HV", "100 "},
    };
    for (const auto& c : cases) {
        // Next fails only the following call, so each row's failure is spent by its own request,
        // and the writes after the loop go through.
        harness.host().setFailure(c.operation, sim::FailureMode::Next);
        EXPECT_EQ(client->request(c.request), c.reply) << c.request;
        EXPECT_EQ(client->request(std::string("getval 1 ") + c.name), (Lines{c.shown, "+OK"})) << c.request;
    }
    EXPECT_EQ(deviceDac(harness.host(), 1, 0), 100);
    // The next write goes through.
    EXPECT_EQ(client->request("setval 1 DACV_THL[0]=200"), Lines{"+OK"});
    EXPECT_EQ(deviceDac(harness.host(), 1, 0), 200);
    EXPECT_EQ(client->request("setval 1 ACQ_FiltChain=Clusters"), Lines{"+OK"});
    EXPECT_EQ(client->request("getval 1 ACQ_FiltChain"), (Lines{"Clusters", "+OK"}));
}

// A deferred save that the host refuses is announced as failed and stays pending, with the client's values.
TEST(Dacs, RefusedDeferredSaveStaysPending) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    harness.host().setBusy(0, true);
    // The busy device makes this setval keep 300 as a pending save; freeing it and failing setDacs
    // once makes the first event's save fail.
    EXPECT_EQ(client->request("setval 0 DACV_THL[0]=300"), Lines{"-ERR -14 ERROR CHANGING VARIABLE"});
    harness.host().setBusy(0, false);
    harness.host().setFailure("setDacs", sim::FailureMode::Next);
    harness.host().fireEvent("dtxctrl", "AcqCompleted", 0);
    EXPECT_EQ(client->readLine(), std::optional<std::string>("@DACS_SAVING_FAILED"));
    EXPECT_EQ(deviceDac(harness.host(), 0, 0), 100);
    // The next event tries the pending save again, and now it writes 300.
    harness.host().fireEvent("dtxctrl", "AcqCompleted", 0);
    EXPECT_EQ(client->readLine(), std::optional<std::string>("@DACS_SAVED"));
    EXPECT_EQ(deviceDac(harness.host(), 0, 0), 300);
}

TEST(Dacs, RefusedLoadsBecomeOneDeferredLoad) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    harness.host().setBusy(1, true);
    const Lines refused{"-ERR -22 CANNOT LOAD DACS NOW, DACS WILL BE LOADED WHEN POSSIBLE"};
    EXPECT_EQ(client->request("loaddacs 1"), refused);
    // A second refused load adds no second load: one "@DACS_LOADED" follows the event.
    EXPECT_EQ(client->request("loaddacs 1"), refused);
    // Meanwhile the device's settings change behind telectl's back.
    harness.host().withDevice(1, [](sim::SimDevice& d) {
        // Index 3 is chip 0's IKrum; the new value reaches the client only through the deferred
        // load.
        d.dacValues[3] = 42;  // IKrum
        return 0;
    });
    harness.host().setBusy(1, false);
    harness.host().fireEvent("dtxctrl", "DACs set", 1);
    EXPECT_EQ(client->readLine(), std::optional<std::string>("@DACS_LOADED"));
    EXPECT_EQ(client->request("getval 1 DACV_IKrum[0]"), (Lines{"42", "+OK"}));
    // Nothing is pending any more: the next events load nothing (the reply comes before any notification).
    harness.host().fireEvent("dtxctrl", "DACs set", 1);
    harness.host().fireEvent("dtxctrl", "AcqCompleted", 1);
    harness.host().waitIdle();
    EXPECT_EQ(client->request("noop"), Lines{"+OK"});
    // A notification from the two extra events would arrive within 300 ms after the noop reply;
    // none does.
    EXPECT_EQ(client->readLine(std::chrono::milliseconds(300)), std::nullopt);
}

TEST(Dacs, VariablesCommandsReadAndWriteEveryBlock) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    // Clears the journal so only the calls of the two commands below are collected.
    harness.host().clearJournal();
    EXPECT_EQ(client->request("savevariables 1"), Lines{"+OK"});
    EXPECT_EQ(client->request("loadvariables 1"), Lines{"+OK"});
    std::vector<std::string> functions;
    for (const auto& entry : harness.host().journal()) {
        if (entry.kind != "call" || entry.text.rfind("dtxctrlui ", 0) != 0) continue;
        // Takes the function name between the 10-character "dtxctrlui " prefix and the next space.
        functions.push_back(entry.text.substr(10, entry.text.find(' ', 10) - 10));
    }
    EXPECT_EQ(functions,
              (std::vector<std::string>{"SetAcqPars", "SetAcqRepeat", "SetRawOutput", "SetFiltOutput",
                                        "SetRepOutputPars", "SetImgPars", "SetImgRanges", "SetIncIntegral",
                                        "GetAcqPars", "GetAcqRepeat", "GetRawOutput", "GetFiltOutput",
                                        "GetRepOutputPars", "GetImgPars", "GetImgRanges", "GetIncIntegral"}));
    // A host that answers none of them: each block is still tried, and the commands say they failed.
    harness.host().clearJournal();
    // Always fails every callFunction, yet all eight Set blocks are still called by savevariables
    // before both commands report the error.
    harness.host().setFailure("callFunction", sim::FailureMode::Always);
    EXPECT_EQ(client->request("savevariables 1"), Lines{"-ERR -1 ERROR"});
    EXPECT_EQ(client->request("loadvariables 1"), Lines{"-ERR -1 ERROR"});
    EXPECT_EQ(harness.host().journalLog().count("call", "dtxctrlui Set"), 8u);
}

TEST(UsbSwitches, ListSwitchAndReload) {
    HarnessOptions options;
    // Key 1 holds "-" and is left out of the list, key 3's name holds a space, and nothing is read
    // past the missing key 4, so DevF is not listed.
    options.otherSections = "[UsbSwitch]\n0=DevA\n1=-\n2=DevB\n3=Dev C\n5=DevF\n";
    PluginHarness harness(options);
    auto client = harness.connectCommand();
    const struct {
        std::string request;
        Lines reply;
    } steps[] = {
        {"listusbswitchdevices", {"DevA", "DevB", "Dev C", "+OK"}},
        {"switchdevice DevB off", {"+OK"}},
        {"switchdevice DevB ON", {"+OK"}},
        {"switchdevice DevA on", {"+OK"}},
        {"switchdevice \"Dev C\" on", {"+OK"}},
        {"switchdevice DevB", {"-ERR -4 PARAMETER MISSING"}},
        {"switchdevice", {"-ERR -3 DEVICE ID MISSING"}},
        {"switchdevice DevC on", {"-ERR -15 NO SWITCH FOR THIS DEVICE"}},
        {"switchdevice devb on", {"-ERR -15 NO SWITCH FOR THIS DEVICE"}},
        {"switchdevice DevF on", {"-ERR -15 NO SWITCH FOR THIS DEVICE"}},  // after the gap at key 4
    };
    for (const auto& step : steps) EXPECT_EQ(client->request(step.request), step.reply) << step.request;
    auto& journal = harness.host().journalLog();
    EXPECT_EQ(journal.count("call", "usbswitch EnableDevice 2 0 -> 0"), 2u);
    EXPECT_EQ(journal.count("call", "usbswitch EnableDevice 0 1 -> 0"), 1u);
    EXPECT_EQ(journal.count("call", "usbswitch EnableDevice 3 1 -> 0"), 1u);
    // Four calls in all, one for each switch request answered "+OK".
    EXPECT_EQ(journal.count("call", "usbswitch EnableDevice"), 4u);

    harness.host().setFailure("EnableDevice", sim::FailureMode::Next);
    // A failing switch call gives its own error.
    EXPECT_EQ(client->request("switchdevice DevA on"), Lines{"-ERR -16 COULD NOT SWITCH DEVICE"});

    // Appending key 4 changes nothing until reloadswitches; its argument is ignored, and after it
    // DevE closes the gap, so DevF is listed as well.
    std::ofstream(harness.iniPath(), std::ios::app) << "4=DevE\n";
    EXPECT_EQ(client->request("listusbswitchdevices"), (Lines{"DevA", "DevB", "Dev C", "+OK"}));
    EXPECT_EQ(client->request("reloadswitches ignored"), Lines{"+OK"});
    EXPECT_EQ(client->request("listusbswitchdevices"), (Lines{"DevA", "DevB", "Dev C", "DevE", "DevF", "+OK"}));
}

}  // namespace
}  // namespace telectl::test
