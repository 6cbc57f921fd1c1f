// The plug-in's entry, its Start and Exit, and what it does when the host misbehaves around them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "PluginHarness.h"
#include "platform/SystemInfo.h"
#include "platform/testing/TestSupport.h"

namespace telectl::test {
namespace {

// Captures what the plug-in writes to standard error (the message box stand-in) while fn runs.
template <class Fn>
std::string captureStderr(Fn fn) {
    return platform::testing::captureStandardError(fn);
}

TEST(PluginEntry, RegistersTheEightHandlersInOrderWithUserDataZero) {
    HarnessOptions options;
    options.start = false;
    PluginHarness harness(options);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"dtxmgr", "Start"},         {"dtxmgr", "Exit"},           {"dtxctrl", "InfoMsg"},   {"dtxctrl", "AcqStarted"},
        {"dtxctrl", "AcqCompleted"}, {"dtxctrl", "DtxDevChanged"}, {"dtxctrl", "DtxDevNew"}, {"dtxctrl", "DACs set"}};
    auto handlers = harness.host().handlers();
    ASSERT_EQ(handlers.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(handlers[i].module, expected[i].first) << i;
        EXPECT_EQ(handlers[i].event, expected[i].second) << i;
        EXPECT_EQ(handlers[i].userData, nullptr) << i;
    }
}

TEST(PluginEntry, RefusesOtherInterfaceVersionsWithTheMessageAndRegistersNothing) {
    for (int version : {199, 201}) {
        sim::SimHostOptions options;
        options.interfaceVersion = version;
        options.echoLog = false;
        options.configDirectory = "/tmp/";
        sim::SimHost host(options);
        int result = 0;
        const std::string shown = captureStderr([&] { result = host.loadPlugin(TELECTL_PLUGIN_PATH); });
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(host.handlers().empty());
        EXPECT_EQ(host.journalLog().count("register", ""), 0u);
        EXPECT_NE(shown.find("Plugin version check failed"), std::string::npos) << shown;
        EXPECT_EQ(host.journalLog().count("log",
                                          "telectl: Plugin \"telectl\" was compiled with header files ver. 200, "
                                          "this version is " +
                                              std::to_string(version)),
                  1u);
        EXPECT_NE(shown.find("Plugin \"telectl\" was compiled with header files ver. 200, this version is " +
                             std::to_string(version) + ", please recompile the plugin."),
                  std::string::npos)
            << shown;
    }
}

TEST(PluginLifecycle, ExitSavesTheSixKeysWithTheChangedFactorButNotTheSessionName) {
    HarnessOptions options;
    options.mainSection = "AcqTimeOutFactor=2\nCorvaneName=lab-pc\n";
    options.otherSections = "\n[UsbSwitch]\n0=DevA\n";
    PluginHarness harness(options);
    {
        auto client = harness.connectCommand();
        EXPECT_EQ(client->request("setacqtimeoutfactor 2.25"), std::vector<std::string>{"+OK"});
        EXPECT_EQ(client->request("setcorvanename other name"), std::vector<std::string>{"+OK"});
        EXPECT_EQ(client->request("getcorvanename"), (std::vector<std::string>{"other name", "+OK"}));
    }
    harness.shutdown();
    // The device sections of the constants follow; the settings and the hand-written section come first.
    EXPECT_EQ(harness.iniText().rfind("[Main]\nCorvaneCommandPort=" + std::to_string(harness.commandPort()) +
                                          "\nCorvaneStatusPort=" + std::to_string(harness.statusPort()) +
                                          "\nAcqTimeOutFactor=2.25\nCorvaneName=lab-pc\nNoopInterval=100\n"
                                          "UseJavaPlugins=0\n\n[UsbSwitch]\n0=DevA\n\n",
                                      0),
              0u)
        << harness.iniText();
}

TEST(PluginLifecycle, ExitWritesDefaultsForMissingKeys) {
    PluginHarness harness;
    harness.shutdown();
    EXPECT_EQ(harness.iniText().rfind("[Main]\nCorvaneCommandPort=" + std::to_string(harness.commandPort()) +
                                          "\nCorvaneStatusPort=" + std::to_string(harness.statusPort()) +
                                          "\nCorvaneName=" + platform::computerName() +
                                          "\nAcqTimeOutFactor=1.5\nNoopInterval=100\nUseJavaPlugins=0\n\n[",
                                      0),
              0u)
        << harness.iniText();
}

// Holds a port the way another program would.
using PortBlocker = platform::testing::ListeningSocket;

TEST(PluginLifecycle, PortInUseIsReportedAndLeavesThePluginInert) {
    for (const char* taken : {"CorvaneCommandPort", "CorvaneStatusPort"}) {
        PortBlocker blocker;
        HarnessOptions options;
        options.start = false;
        PluginHarness harness(options);
        // A later key of the same name is shadowed by the first, so put the taken port in front.
        std::ofstream(harness.iniPath()) << "[Main]\n"
                                         << taken << "=" << blocker.port()
                                         << "\nCorvaneCommandPort=" << harness.commandPort()
                                         << "\nCorvaneStatusPort=" << harness.statusPort() << "\n";
        harness.host().start();
        const std::string expected = std::string("telectl: cannot open the ") +
                                     (std::string(taken) == "CorvaneCommandPort" ? "command" : "status") + " port " +
                                     std::to_string(blocker.port());
        EXPECT_EQ(harness.host().journalLog().count("log", expected), 1u) << taken;
        // Neither port serves: a half-working plug-in would take commands it cannot carry out.
        const int otherPort = std::string(taken) == "CorvaneCommandPort" ? harness.statusPort() : harness.commandPort();
        EXPECT_FALSE(LineClient(otherPort).connected()) << taken;
        // Device events reach nothing that was not created.
        harness.host().plugDevice();
        for (const char* event : {"DtxDevNew", "DtxDevChanged", "InfoMsg", "AcqStarted", "AcqCompleted", "DACs set"})
            harness.host().fireEvent("dtxctrl", event, 0);
        harness.host().waitIdle();
        harness.shutdown();
        EXPECT_NE(harness.iniText().find("AcqTimeOutFactor=1.5"), std::string::npos) << "saved at Exit";
    }
}

TEST(PluginLifecycle, UnreadableSettingsFileIsReportedAndLeftAlone) {
    HarnessOptions options;
    options.start = false;
    PluginHarness harness(options);
    std::filesystem::remove(harness.iniPath());
    std::filesystem::create_directory(harness.iniPath());  // exists, cannot be read as a file
    harness.host().start();
    EXPECT_EQ(harness.host().journalLog().count("log", "telectl: cannot read "), 1u);
    EXPECT_EQ(harness.host().journalLog().count("log", "telectl.ini ("), 1u);  // the path as the host names it
    EXPECT_EQ(harness.host().journalLog().count("log", "): running on default settings; the file is left as it is"),
              1u);
    harness.shutdown();
    EXPECT_TRUE(std::filesystem::is_directory(harness.iniPath())) << "the Exit handler must not replace it";
}

TEST(PluginLifecycle, DeviceEventsBeforeStartAreIgnored) {
    HarnessOptions options;
    options.start = false;
    PluginHarness harness(options);
    harness.host().fireEvent("dtxctrl", "DtxDevNew", 0);
    harness.host().fireEvent("dtxctrl", "DtxDevChanged", 0);
    harness.host().waitIdle();
    harness.host().start();
    auto client = harness.connectCommand();
    EXPECT_EQ(client->request("getdevcount"), (std::vector<std::string>{"2", "+OK"}));
}

TEST(PluginLifecycle, ExitWhileCommandsAndEventsAreInFlight) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    LineClient status(harness.statusPort());
    ASSERT_TRUE(status.connected());
    std::atomic<bool> done{false};
    std::atomic<int> replies{0};
    std::thread reader([&] {
        while (!done) {
            if (auto line = client->readLine(std::chrono::milliseconds(100)); line && *line == "+OK") ++replies;
        }
    });
    std::thread commands([&] {
        // Pipelined requests keep the network thread in the handlers while Exit runs.
        while (!done && client->send("getdevcount\ngetchipscount all\nhelp\ngetdevname all\nfindnewdevices\n")) {
        }
    });
    std::thread events([&] {
        for (int i = 0; i < 200 && !done; ++i) {
            harness.host().setInfoMessage(i % 3, "message");
            harness.host().fireEvent("dtxctrl", i % 2 ? "DtxDevChanged" : "InfoMsg", i % 3);
            if (i % 50 == 0) harness.host().plugDevice();
        }
    });
    while (replies < 20) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    harness.shutdown();
    done = true;
    events.join();
    commands.join();
    reader.join();
    EXPECT_TRUE(client->waitClosed());
    EXPECT_TRUE(status.waitClosed());
    EXPECT_FALSE(LineClient(harness.commandPort()).connected());
}

}  // namespace
}  // namespace telectl::test
