// The plug-in's entry, its Start and Exit, and what it does when the host misbehaves around them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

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

// The plug-in is loaded without being started, so the list holds only what its entry registered.
// Handlers are compared index by index, so their order counts, and each must carry null user data.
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

// Versions just below and just above 200 must both be refused. The load returns -1, nothing is
// registered, and the message appears once in the host log with the "telectl: " prefix and on
// standard error with the request to recompile. A bare host is built here so that its interface
// version can be set.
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

// The factor changed over the command port is saved at Exit, but the name changed in the session
// is not: the saved CorvaneName is still the file's lab-pc. The expected text also fixes the
// order: the ports first, then the factor and the name in the order the file had them, then
// NoopInterval and UseJavaPlugins appended with their defaults. rfind with position 0 equal to 0
// is a starts-with test.
TEST(PluginLifecycle, ExitSavesTheSixKeysWithTheChangedFactorButNotTheSessionName) {
    HarnessOptions options;
    options.mainSection = "AcqTimeOutFactor=2\nCorvaneName=lab-pc\n";
    options.otherSections = "\n[UsbSwitch]\n0=DevA\n";
    PluginHarness harness(options);
    {
        auto client = harness.connectCommand();
        EXPECT_EQ(client->request("setacqtimeoutfactor 2.25"), std::vector<std::string>{"+OK"});
        EXPECT_EQ(client->request("setcorvanename other name"), std::vector<std::string>{"+OK"});
        // Within the session the new name is in effect, even though Exit does not save it.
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

// With only the ports in the file, the saved order is CorvaneName with the computer's name, then
// the factor 1.5, NoopInterval 100 and UseJavaPlugins 0, followed by the start of a further
// section.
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

// Each round blocks one of the two ports with a listening socket. The log must name the taken port
// exactly once, and the other port must refuse connections. Events fired afterwards must neither
// hang nor crash the host, and the default factor must still be saved at Exit.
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
        // The host is started by hand after the file is rewritten, since the harness was built
        // with start false and had written its own ports.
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
        // waitIdle lets the fired events finish before Exit runs.
        harness.host().waitIdle();
        harness.shutdown();
        EXPECT_NE(harness.iniText().find("AcqTimeOutFactor=1.5"), std::string::npos) << "saved at Exit";
    }
}

// A directory sits at the settings path: it exists but cannot be read as a file. The log line is
// checked in three pieces around the path, and after Exit the directory must still be there.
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

#if !defined(_WIN32)
// A FIFO in place of telectl.ini would block whoever opens it: it is never opened, and the host starts and stops.
TEST(PluginLifecycle, SettingsFileThatIsAFifoIsNeverOpened) {
    HarnessOptions options;
    options.start = false;
    PluginHarness harness(options);
    std::filesystem::remove(harness.iniPath());
    // 0600 gives the owner read and write; the test stops if the FIFO cannot be made.
    ASSERT_EQ(mkfifo(harness.iniPath().c_str(), 0600), 0);
    harness.host().start();
    EXPECT_EQ(harness.host().journalLog().count("log", "telectl.ini (not a regular file): running on default"), 1u);
    harness.shutdown();
    // Exit refuses it as well: the save is reported as not done, and the FIFO stays a FIFO.
    EXPECT_EQ(harness.host().journalLog().count("log", "telectl: settings not saved to "), 1u);
    EXPECT_EQ(std::filesystem::status(harness.iniPath()).type(), std::filesystem::file_type::fifo);
}
#endif

// A linked telectl.ini is saved at its target, the link stays; a read-only one is left as it is, and settings that
// cannot be saved are said to be lost.
TEST(PluginLifecycle, SettingsAreSavedThroughALinkAndNeverOverAReadOnlyFile) {
    // Two harnesses are used. The first makes telectl.ini read-only for everyone, changes a
    // setting, and expects the file unchanged byte for byte plus one log line. The second moves
    // the file to lab-settings.ini, puts a symbolic link in its place, and expects the change
    // written at the target.
    HarnessOptions options;
    options.start = false;
    {
        PluginHarness readOnly(options);
        const std::string before = readOnly.iniText();
        using std::filesystem::perms;
        std::filesystem::permissions(readOnly.iniPath(), perms::owner_write | perms::group_write | perms::others_write,
                                     std::filesystem::perm_options::remove);
        readOnly.host().start();
        EXPECT_EQ(readOnly.connectCommand()->request("setacqtimeoutfactor 2.25"), std::vector<std::string>{"+OK"});
        readOnly.shutdown();
        EXPECT_EQ(readOnly.iniText(), before);
        EXPECT_EQ(readOnly.host().journalLog().count("log", ": the file is read-only; the file is left as it is"), 1u);
        // Owner write is given back so that the file is no longer read-only when the harness goes
        // out of scope.
        std::filesystem::permissions(readOnly.iniPath(), perms::owner_write, std::filesystem::perm_options::add);
    }
    PluginHarness linked(options);
    const std::filesystem::path target = linked.iniPath().parent_path() / "lab-settings.ini";
    std::filesystem::rename(linked.iniPath(), target);
    std::error_code error;
    std::filesystem::create_symlink(target, linked.iniPath(), error);
    // Where symbolic links cannot be made, the rest is skipped rather than failed.
    if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
    linked.host().start();
    EXPECT_EQ(linked.connectCommand()->request("setacqtimeoutfactor 2.25"), std::vector<std::string>{"+OK"});
    linked.shutdown();
    // The link itself must stay a link; iniText reads through it to the target.
    EXPECT_TRUE(std::filesystem::is_symlink(linked.iniPath()));
    EXPECT_NE(linked.iniText().find("AcqTimeOutFactor=2.25"), std::string::npos) << linked.iniText();
}

TEST(PluginLifecycle, SettingsThatCannotBeSavedAreSaidToBeLost) {
    HarnessOptions options;
    options.start = false;
    PluginHarness harness(options);
    harness.host().start();
    // The folder goes away while the host runs (a removed share, a folder made unwritable).
    const std::string text = harness.iniText();
    std::filesystem::remove(harness.iniPath());
    std::filesystem::rename(harness.iniPath().parent_path(), harness.iniPath().parent_path().string() + "-gone");
    harness.shutdown();
    std::filesystem::rename(harness.iniPath().parent_path().string() + "-gone", harness.iniPath().parent_path());
    EXPECT_EQ(harness.host().journalLog().count("log", "the file or its folder cannot be written"), 1u);
    EXPECT_FALSE(std::filesystem::exists(harness.iniPath()));
    EXPECT_FALSE(text.empty());
}

// The host's device listing, held up while a client connects, as a large telectl.ini or many devices hold up a
// start.
std::atomic<bool> listingReleased{false};
// The host's own function, kept so that the hold can forward to it and the table entry can be
// restored.
host::GetFirstDeviceFn hostFirstDevice = nullptr;

// Stands in for the host's first-device call. It sleeps in 5 ms steps until listingReleased is
// set, then forwards with the same arguments.
std::int32_t HOST_CALL heldFirstDevice(std::int32_t* device, std::int32_t reserved) {
    while (!listingReleased.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return hostFirstDevice(device, reserved);
}

// The host table's first-device entry is swapped for heldFirstDevice, so start blocks while
// listing devices on its own thread. The test connects in that window and sends a command before
// any banner has arrived.
TEST(PluginLifecycle, ClientsComingWhileThePluginStartsAreServedOnceItIsReady) {
    HarnessOptions options;
    options.start = false;
    PluginHarness harness(options);
    host::Word& word = harness.host().table()->words[host::kGetFirstDevice];
    hostFirstDevice = reinterpret_cast<host::GetFirstDeviceFn>(word);
    listingReleased = false;
    word = reinterpret_cast<host::Word>(&heldFirstDevice);
    std::thread start([&] { harness.host().start(); });

    // The ports open before the devices are listed; a client may come at once.
    std::unique_ptr<LineClient> client;
    // Up to 1000 tries 10 ms apart, about 10 s in all, because the ports open only once start is
    // under way on the other thread.
    for (int i = 0; i < 1000 && !(client && client->connected()); ++i) {
        client = std::make_unique<LineClient>(harness.commandPort());
        if (!client->connected()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(client->connected());
    EXPECT_TRUE(client->sendLine("getdevcount"));
    // Releasing the listing lets start finish. The banner and the reply are read only after the
    // join.
    listingReleased = true;
    start.join();
    // The entry is restored after the join, once start is no longer inside the held function.
    word = reinterpret_cast<host::Word>(hostFirstDevice);

    // Greeted, and its command known, as any later client.
    EXPECT_EQ(client->readLine(), std::optional<std::string>("### CORVANE Telectl ver 1.0 (Build 25) ###"));
    // Two is the count of the default devices in HarnessOptions.
    EXPECT_EQ(client->readLine(), std::optional<std::string>("2"));
    EXPECT_EQ(client->readLine(), std::optional<std::string>("+OK"));
}

// Device events fired before start must not change the count: after start, only the two default
// devices are listed.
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

// Three threads keep the plug-in busy while Exit runs. One pipelines five commands per send, one
// counts +OK replies, and one sets info messages, fires device events and plugs in a device every
// 50 rounds. Exit waits for 20 replies. Afterwards both clients must see their connection closed,
// and the command port must refuse new connections.
TEST(PluginLifecycle, ExitWhileCommandsAndEventsAreInFlight) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    LineClient status(harness.statusPort());
    ASSERT_TRUE(status.connected());
    std::atomic<bool> done{false};
    std::atomic<int> replies{0};
    std::thread reader([&] {
        // The 100 ms time-out lets the loop notice done soon after shutdown.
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
    // done is set only after shutdown returns, so the load lasts through the whole of Exit.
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
