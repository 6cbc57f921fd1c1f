/*
 * Exercises sim::SimHost in-process, mostly through the HostView a plug-in would get, often with
 * the recorder plug-in loaded so that event delivery can be read back through recorderEvents and
 * the journal. The tests cover plug-in loading and the single event thread, device enumeration
 * with plugging, unplugging and replugging, busy waits, failure injection with Next, Always, Off
 * and failNth, call counting, the table of host operations, the configuration directory and log
 * journalling. Each test builds its own host in a fresh TempDir, and a second live SimHost is
 * refused, so hosts never overlap. g_changes is the one piece of state a handler shares with a
 * test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>

#include "sim/HostOperations.h"
#include "sim/SimHost.h"
#include "sim/tests/TestSupport.h"

namespace {

using namespace simtest;
using ::testing::ElementsAre;

// Starts at getFirstDevice and follows getNextDevice until either returns non-zero, collecting
// each id.
std::vector<std::int32_t> enumerate(const host::HostView& h) {
    std::vector<std::int32_t> ids;
    std::int32_t id = -1;
    for (std::int32_t r = h.getFirstDevice(&id); r == 0; r = h.getNextDevice(&id)) ids.push_back(id);
    return ids;
}

TEST(SimHostPlugins, LoadsRegistersStartsAndExitsOnItsOwnEventThread) {
    TempDir dir;
    {
        sim::SimHost host(quietOptions(dir.path()));
        std::string why;
        ASSERT_EQ(host.loadPlugin(recorderPath(), &why), 0) << why;
        EXPECT_EQ(host.pluginCount(), 1u);

        std::vector<std::string> registered;
        for (const auto& h : host.handlers()) registered.push_back(h.module + "/" + h.event);
        EXPECT_THAT(registered, ElementsAre("dtxmgr/Start", "dtxmgr/Exit", "dtxctrl/InfoMsg", "dtxctrl/AcqStarted",
                                            "dtxctrl/AcqCompleted", "dtxctrl/DtxDevNew", "dtxctrl/DACs set",
                                            "recorder/FindNew", "recorder/Sleep"));

        // Loading runs only InitDtxPlugin, which logs nothing on success, so an empty log shows
        // that no event ran before start().
        EXPECT_TRUE(recorderLines(host).empty()) << "nothing may run before Start";
        host.start();
        ASSERT_EQ(recorderEvents(host), std::vector<std::string>{"Start 0"});
        host.shutdown();

        const auto lines = recorderLines(host);
        EXPECT_THAT(recorderEvents(host), ElementsAre("Start 0", "Exit 0"));
        std::set<std::string> threads;
        // Takes the text after "thread=", whose 7 characters are skipped, from every recorder
        // line.
        for (const auto& l : lines) threads.insert(l.substr(l.find("thread=") + 7));
        EXPECT_EQ(threads.size(), 1u) << "one event thread delivers everything";
        // threadTag() is the test's own thread, so the single delivering thread is a different
        // one.
        EXPECT_NE(*threads.begin(), threadTag()) << "events never run on the caller's thread";

        // Unloading comes after Exit, and a shut-down host takes no more events.
        const auto all = host.journal();
        auto exitAt =
            std::find_if(all.begin(), all.end(), [](auto& e) { return e.text.find("Exit 0") != std::string::npos; });
        auto unloadAt = std::find_if(all.begin(), all.end(),
                                     [](auto& e) { return e.kind == "plugin" && e.text.rfind("unload", 0) == 0; });
        ASSERT_NE(unloadAt, all.end());
        // The journal entry for Exit 0 must come before the first plugin entry that starts with
        // "unload".
        EXPECT_LT(exitAt, unloadAt);
        // After shutdown, fireEvent returns -1 and the plug-in count is 0.
        EXPECT_EQ(host.fireEvent("dtxmgr", "Start", 0), -1);
        EXPECT_EQ(host.pluginCount(), 0u);
    }
    EXPECT_EQ(sim::SimHost::active(), nullptr);
}

TEST(SimHostPlugins, VersionWordCanBeChangedAndAFailedEntryLeavesNothingBehind) {
    TempDir dir;
    auto options = quietOptions(dir.path());
    // 199 differs from the version the recorder expects, so its InitDtxPlugin logs the mismatch
    // and returns -1.
    options.interfaceVersion = 199;
    sim::SimHost host(options);
    EXPECT_EQ(host.view().version(), 199);
    std::string why;
    EXPECT_EQ(host.loadPlugin(recorderPath(), &why), -1);
    EXPECT_EQ(why, "InitDtxPlugin returned -1");
    EXPECT_THAT(recorderLines(host), ElementsAre("version mismatch 199"));
    // The failed entry leaves no handlers and no plug-in registered.
    EXPECT_TRUE(host.handlers().empty());
    EXPECT_EQ(host.pluginCount(), 0u);
    host.start();  // Start with no plug-in is harmless
    host.shutdown();
}

TEST(SimHostPlugins, ReportsWhyALibraryCannotBeLoaded) {
    TempDir dir;
    sim::SimHost host(quietOptions(dir.path()));
    std::string why;
    EXPECT_EQ(host.loadPlugin((dir.path() / "missing.so").string(), &why), -1);
    // The reason text names the library that could not be loaded.
    EXPECT_NE(why.find("missing.so"), std::string::npos) << why;
    EXPECT_EQ(host.pluginCount(), 0u);
}

TEST(SimHostPlugins, OnlyOneHostIsActiveAtATime) {
    TempDir dir;
    sim::SimHost host(quietOptions(dir.path()));
    EXPECT_EQ(sim::SimHost::active(), &host);
    // Constructing a second host while one is active throws std::logic_error and leaves the first
    // one active.
    EXPECT_THROW(sim::SimHost second(quietOptions(dir.path())), std::logic_error);
    EXPECT_EQ(sim::SimHost::active(), &host);
}

TEST(SimHostEvents, WaitIdleWaitsForTheHandlerInProgressAndEventsKeepTheirOrder) {
    TempDir dir;
    sim::SimHost host(quietOptions(dir.path()));
    ASSERT_EQ(host.loadPlugin(recorderPath()), 0);
    // Sleep 150 holds the event thread; the next three events queue behind it.
    ASSERT_EQ(host.fireEvent("recorder", "Sleep", 150), 0);
    ASSERT_EQ(host.fireEvent("dtxctrl", "DACs set", 1), 0);
    ASSERT_EQ(host.fireEvent("dtxctrl", "AcqStarted", 0), 0);
    // An event nobody handles still returns 0 and is only journalled.
    ASSERT_EQ(host.fireEvent("nobody", "listens", 0), 0);
    host.waitIdle();
    // waitIdle returned only after the sleeping handler finished, and delivery kept the order of
    // firing.
    EXPECT_THAT(recorderEvents(host), ElementsAre("Slept 150", "DACs set 1", "AcqStarted 0"));
    EXPECT_EQ(host.journalLog().count("event", "nobody listens 0"), 1u);
}

TEST(SimHostDevices, FindNewDevicesAnnouncesEachPluggedDeviceOnceInOrderAfterReturning) {
    TempDir dir;
    sim::SimHost host(quietOptions(dir.path()));
    ASSERT_EQ(host.loadPlugin(recorderPath()), 0);
    host.start();
    const auto h = host.view();
    // The host starts with devices 0 and 1.
    EXPECT_THAT(enumerate(h), ElementsAre(0, 1));

    // plugDevice returns the next free number, 2 then 3.
    EXPECT_EQ(host.plugDevice(), 2);
    EXPECT_EQ(host.plugDevice(), 3);
    EXPECT_THAT(enumerate(h), ElementsAre(0, 1)) << "plugged devices stay unseen until findNewDevices";
    char label[host::kDeviceLabelSize];
    // A plugged device answers nothing until it has been found.
    EXPECT_EQ(h.getDeviceLabel(2, label), -1);

    // The plug-in asks from inside a handler; the announcements must not run nested in that call.
    host.fireEvent("recorder", "FindNew", 0);
    host.waitIdle();
    // FindNew's handler logs its return before either DtxDevNew, so the announcements were queued
    // rather than run inside findNewDevices.
    EXPECT_THAT(recorderEvents(host),
                ElementsAre("Start 0", "FindNew begin", "FindNew returned 0", "DtxDevNew 2", "DtxDevNew 3"));
    EXPECT_THAT(enumerate(h), ElementsAre(0, 1, 2, 3));
    EXPECT_EQ(host.deviceCount(), 4);

    EXPECT_EQ(h.findNewDevices(), 0);
    host.waitIdle();
    // A second findNewDevices finds nothing new, and DtxDevNew stays at two journal entries.
    EXPECT_EQ(host.journalLog().count("event", "DtxDevNew"), 2u) << "a device is announced only once";
}

// What a plug-in sees when the host says a device changed: the event and whether the device answers then.
std::vector<std::string> g_changes;
// Runs on the event thread and appends to g_changes, which the test reads only after waitIdle.
void HOST_CALL onDeviceChanged(std::int32_t device) {
    char label[host::kDeviceLabelSize] = {};
    // Asks the active host for the label at the moment the event is delivered; a failure means the
    // device no longer answers and is recorded as "gone".
    const std::int32_t result = sim::SimHost::active()->view().getDeviceLabel(device, label);
    g_changes.push_back("DtxDevChanged " + std::to_string(device) + " " +
                        (result == 0 ? std::string("label=") + label : "gone"));
}

TEST(SimHostDevices, AnUnpluggedDeviceFailsEverythingAndComesBackWithItsState) {
    TempDir dir;
    sim::SimHost host(quietOptions(dir.path()));
    ASSERT_EQ(host.loadPlugin(recorderPath()), 0);
    host.start();
    const auto h = host.view();
    g_changes.clear();
    // The handler is registered directly through the view, alongside the recorder's own handlers.
    ASSERT_EQ(h.registerEventHandler("dtxctrl", "DtxDevChanged", &onDeviceChanged, nullptr), 0);

    // State to keep: DACs written the way telectl's savedacs writes them, and an acquisition block.
    std::int32_t perChip = 0;
    const char* const* names = nullptr;
    const std::int32_t* bits = nullptr;
    ASSERT_EQ(h.getDacInfo(1, &names, &bits, &perChip), 0);
    std::vector<std::uint16_t> saved(static_cast<std::size_t>(perChip));
    // The values are (7 × i + 3) mod 64, so i = 9 gives 66 mod 64 = 2; the 25 values are all
    // different, so the readback can tell positions apart.
    for (std::size_t i = 0; i < saved.size(); ++i) saved[i] = static_cast<std::uint16_t>((7 * i + 3) % 64);
    std::int32_t ready = 0;
    ASSERT_EQ(h.waitDeviceReady(1, &ready, 0), 0);
    ASSERT_EQ(h.setDacs(1, saved.data(), perChip, -1), 0);
    h.refreshDacs(1);
    host::SetRecord<host::AcqPars> pars{1, {0, 50, 0.2}};
    ASSERT_EQ(h.callFunction("dtxctrlui", "SetAcqPars", &pars, nullptr), 0);
    std::int32_t device = 1;
    ASSERT_EQ(h.callFunction("dtxctrlui", "StartAcq", &device, nullptr), 0);
    // An acquisition is running on device 1 when it is unplugged.
    ASSERT_TRUE(host.acquiring(1));

    ASSERT_EQ(host.unplugDevice(1), 0);
    host.waitIdle();
    EXPECT_FALSE(host.acquiring(1)) << "a removed device stops acquiring";
    EXPECT_THAT(g_changes, ElementsAre("DtxDevChanged 1 gone"));
    const auto events = recorderEvents(host);
    ASSERT_FALSE(events.empty());
    // The recorder's last event is AcqCompleted 1, so the run ends before the device is removed.
    EXPECT_EQ(events.back().rfind("AcqCompleted 1", 0), 0u) << "the run ends before the device goes";

    std::vector<std::uint16_t> read(saved.size());
    char label[host::kDeviceLabelSize];
    host::AcqPars back{};
    // While unplugged, every access to device 1 fails with -1, including callFunction on its
    // block.
    EXPECT_EQ(h.getDacs(1, read.data(), perChip, -1), -1);
    EXPECT_EQ(h.setDacs(1, saved.data(), perChip, -1), -1);
    EXPECT_EQ(h.getDeviceLabel(1, label), -1);
    EXPECT_EQ(h.waitDeviceReady(1, &ready, 0), -1);
    EXPECT_EQ(h.callFunction("dtxctrlui", "GetAcqPars", &device, &back), -1);
    EXPECT_THAT(enumerate(h), ElementsAre(0));
    EXPECT_EQ(host.deviceCount(), 1);
    EXPECT_EQ(h.getDeviceLabel(0, label), 0) << "the other device stays";
    // Unplugging twice, or unplugging a device that never existed, fails; replugging needs an
    // earlier unplug.
    EXPECT_EQ(host.unplugDevice(1), -1);
    EXPECT_EQ(host.unplugDevice(7), -1);
    EXPECT_EQ(host.replugDevice(0), -1) << "device 0 was never removed";

    ASSERT_EQ(host.replugDevice(1), 0);
    host.waitIdle();
    EXPECT_EQ(host.replugDevice(1), -1);
    ASSERT_EQ(g_changes.size(), 2u);
    // The change event after replug sees the device answering again with a label.
    EXPECT_EQ(g_changes[1].rfind("DtxDevChanged 1 label=", 0), 0u) << g_changes[1];
    EXPECT_THAT(enumerate(h), ElementsAre(0, 1));
    ASSERT_EQ(h.getDacs(1, read.data(), perChip, -1), 0);
    // The DACs and the AcqPars block written before the unplug come back unchanged.
    EXPECT_EQ(read, saved) << "loaded back as saved";
    ASSERT_EQ(h.callFunction("dtxctrlui", "GetAcqPars", &device, &back), 0);
    EXPECT_EQ(back.acqCount, 50);
    EXPECT_EQ(h.findNewDevices(), 0);
    host.waitIdle();
    // A replugged device is not announced as new by findNewDevices.
    EXPECT_EQ(host.journalLog().count("event", "DtxDevNew"), 0u) << "a device that comes back is not new";
    EXPECT_EQ(host.journalLog().count("device", "unplug 1"), 1u);
    EXPECT_EQ(host.journalLog().count("device", "replug 1"), 1u);
}

TEST(SimHostDevices, UnpluggingEndsAWaitForTheDevice) {
    TempDir dir;
    sim::SimHost host(quietOptions(dir.path()));
    const auto h = host.view();
    host.setBusy(0, true);
    std::int32_t ready = 7, result = 0;
    // The waiter blocks on busy device 0 with a 20 s time-out.
    std::thread waiter([&] { result = h.waitDeviceReady(0, &ready, 20000); });
    std::this_thread::sleep_for(50ms);
    const auto before = std::chrono::steady_clock::now();
    // Unplugging must wake the waiter with -1; finishing within 10 s shows it did not run into the
    // 20 s time-out.
    ASSERT_EQ(host.unplugDevice(0), 0);
    waiter.join();
    EXPECT_EQ(result, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s) << "woken, not timed out";
}

TEST(SimHostDevices, DescribesEachDeviceAndRefusesUnknownNumbers) {
    TempDir dir;
    sim::SimHost host(quietOptions(dir.path()));
    const auto h = host.view();
    struct Expect {
        std::int32_t id;
        const char* label;
        const char* chipId;
        std::int32_t chips;
    };
    // Device 0 has an empty label and one chip; device 1 has the label D1 and two chips.
    for (const Expect& e : {Expect{0, "", "W0012_H07", 1}, Expect{1, "D1", "W0013_J02", 2}}) {
        SCOPED_TRACE(e.id);
        char label[host::kDeviceLabelSize];
        // Filling with 'x' shows that getDeviceLabel writes the terminator itself.
        std::memset(label, 'x', sizeof label);
        ASSERT_EQ(h.getDeviceLabel(e.id, label), 0);
        EXPECT_STREQ(label, e.label);
        host::DeviceInfo info{};
        ASSERT_EQ(h.getDeviceInfo(e.id, &info), 0);
        EXPECT_STREQ(info.chipId, e.chipId);
        const char* interfaceName = info.interfaceName;  // packed field: copy before binding references
        ASSERT_NE(interfaceName, nullptr);
        EXPECT_STREQ(interfaceName, "Lumetra2 USB");
        std::int32_t chips = 0, second = -5;
        ASSERT_EQ(h.getDeviceChipCount(e.id, &chips, &second), 0);
        EXPECT_EQ(chips, e.chips);
        EXPECT_EQ(h.reconnectDevice(e.id), 0);
    }
    char label[host::kDeviceLabelSize];
    host::DeviceInfo info{};
    std::int32_t chips = 0, second = 0;
    // 2 is past the last device and -1 is no device at all, so each query fails.
    for (std::int32_t bad : {2, -1}) {
        EXPECT_EQ(h.getDeviceLabel(bad, label), -1);
        EXPECT_EQ(h.getDeviceInfo(bad, &info), -1);
        EXPECT_EQ(h.getDeviceChipCount(bad, &chips, &second), -1);
        EXPECT_EQ(h.reconnectDevice(bad), -1);
    }
    // Failed calls are journalled too: reconnectDevice 2 appears once, from the loop above.
    EXPECT_EQ(host.journalLog().count("call", "reconnectDevice 1"), 1u);
    EXPECT_EQ(host.journalLog().count("call", "reconnectDevice 2"), 1u);

    // A long label is cut to fit the 32-byte buffer with its terminator.
    ASSERT_EQ(host.setDeviceLabel(0, std::string(40, 'L')), 0);
    ASSERT_EQ(h.getDeviceLabel(0, label), 0);
    // The 40 characters are cut to 31 so that the terminator fits in the 32-byte label.
    EXPECT_EQ(std::string(label), std::string(31, 'L'));
}

TEST(SimHostDevices, InfoMessagesArePerDeviceAndStayValid) {
    TempDir dir;
    sim::SimHost host(quietOptions(dir.path()));
    ASSERT_EQ(host.loadPlugin(recorderPath()), 0);
    const auto h = host.view();
    std::int32_t value = 7;
    const char* text = "preset";
    // Device 0 starts with an empty message text, which replaces the preset pointer.
    ASSERT_EQ(h.getInfoMessage(0, &value, &text), 0);
    EXPECT_STREQ(text, "");

    ASSERT_EQ(host.setInfoMessage(1, "HV ramp done", 3), 0);
    // Device -1 stands for a host-wide message; a device that does not exist is refused.
    ASSERT_EQ(host.setInfoMessage(-1, "host message"), 0);
    EXPECT_EQ(host.setInfoMessage(5, "nobody"), -1);
    ASSERT_EQ(h.getInfoMessage(1, &value, &text), 0);
    EXPECT_STREQ(text, "HV ramp done");
    EXPECT_EQ(value, 3);
    // The pointer from the first Get still reads the old text after the next setInfoMessage.
    const char* first = text;
    ASSERT_EQ(host.setInfoMessage(1, "second"), 0);
    EXPECT_STREQ(first, "HV ramp done") << "an earlier text must not dangle";
    EXPECT_EQ(h.getInfoMessage(9, &value, &text), -1);

    host.fireEvent("dtxctrl", "InfoMsg", -1);
    host.fireEvent("dtxctrl", "InfoMsg", 1);
    host.waitIdle();
    // Each InfoMsg handler reads the latest text for its device; "second" was set without a value,
    // and value reads 0.
    EXPECT_THAT(recorderEvents(host),
                ElementsAre("InfoMsg -1 result=0 value=0 text=host message", "InfoMsg 1 result=0 value=0 text=second"));
}

TEST(SimHostDevices, WaitDeviceReadyHonoursBusyAndTimeOut) {
    TempDir dir;
    sim::SimHost host(quietOptions(dir.path()));
    const auto h = host.view();
    std::int32_t ready = -1;
    // An idle device reports ready = 1 at once.
    ASSERT_EQ(h.waitDeviceReady(0, &ready, 0), 0);
    EXPECT_EQ(ready, 1);

    host.setBusy(0, true);
    EXPECT_TRUE(host.isBusy(0));
    // The call itself succeeds when the time runs out; ready = 0 tells the caller the device is
    // still busy.
    ASSERT_EQ(h.waitDeviceReady(0, &ready, 30), 0);
    EXPECT_EQ(ready, 0) << "busy for longer than the time-out";
    EXPECT_EQ(h.waitDeviceReady(1, &ready, 0), 0);
    EXPECT_EQ(ready, 1) << "busy is per device";

    // Freed by another thread while waiting.
    std::thread freer([&] {
        // Frees device 0 after 50 ms, well inside the 10 s the main thread waits.
        std::this_thread::sleep_for(50ms);
        host.setBusy(0, false);
    });
    ASSERT_EQ(h.waitDeviceReady(0, &ready, 10000), 0);
    freer.join();
    EXPECT_EQ(ready, 1);

    // Freed by its own release time.
    host.setBusy(0, true, 100ms);
    // Busy with a release time of 100 ms: the wait ends then, and busy is cleared.
    ASSERT_EQ(h.waitDeviceReady(0, &ready, 10000), 0);
    EXPECT_EQ(ready, 1);
    EXPECT_FALSE(host.isBusy(0));

    // Device 7 is unknown.
    EXPECT_EQ(h.waitDeviceReady(7, &ready, 0), -1);
}

TEST(SimHostFailures, NextFailsOnceAlwaysFailsUntilCleared) {
    TempDir dir;
    sim::SimHost host(quietOptions(dir.path()));
    const auto h = host.view();
    std::int32_t chips = 0, second = 0;
    // getDeviceChipCount on device 0 is the operation the failures are injected into.
    auto call = [&] { return h.getDeviceChipCount(0, &chips, &second); };

    host.setFailure("getDeviceChipCount", sim::FailureMode::Next);
    // Next fails exactly the following call.
    EXPECT_EQ(call(), -1);
    EXPECT_EQ(call(), 0);

    host.setFailure("getDeviceChipCount", sim::FailureMode::Always);
    EXPECT_EQ(call(), -1);
    EXPECT_EQ(call(), -1);
    std::int32_t device = -1;
    EXPECT_EQ(h.getFirstDevice(&device), 0) << "only the named operation fails";
    host.setFailure("getDeviceChipCount", sim::FailureMode::Off);
    EXPECT_EQ(call(), 0);
    // Each injected failure is journalled: one from Next and two from Always give 3.
    EXPECT_EQ(host.journalLog().count("fail", "getDeviceChipCount"), 3u);

    EXPECT_TRUE(host.isKnownOperation("getDacs"));
    EXPECT_TRUE(host.isKnownOperation("StartAcq"));
    // Known names cover both host operations and device-module functions such as StartAcq; a
    // misspelling is unknown.
    EXPECT_FALSE(host.isKnownOperation("getDacz"));
}

TEST(SimHostFailures, NthCallFailsOnceAndEveryCallIsCounted) {
    using sim::FailureMode;
    struct Step {
        enum Kind { Nth, Mode, Clear } kind;
        unsigned n = 0;
        FailureMode mode = FailureMode::Off;
    };
    struct Case {
        const char* name;
        std::vector<Step> setup;
        std::vector<int> results;  // of the calls that follow, in order
    };
    // failNth(name, n) makes the n-th following call fail. In "next and nth", Next fails call 1
    // and failNth 3 fails call 3, giving -1, 0, -1, 0; in "same call", both land on call 1, so
    // only that call fails.
    const Case cases[] = {
        {"first", {{Step::Nth, 1}}, {-1, 0, 0}},
        {"third", {{Step::Nth, 3}}, {0, 0, -1, 0, 0}},
        {"a later failNth replaces the pending one", {{Step::Nth, 2}, {Step::Nth, 4}}, {0, 0, 0, -1, 0}},
        {"next and nth each fail their own call", {{Step::Nth, 3}, {Step::Mode, 0, FailureMode::Next}}, {-1, 0, -1, 0}},
        {"same call: both are used up", {{Step::Nth, 1}, {Step::Mode, 0, FailureMode::Next}}, {-1, 0, 0}},
        {"off drops a pending nth", {{Step::Nth, 2}, {Step::Mode, 0, FailureMode::Off}}, {0, 0, 0}},
        {"clearFailures drops a pending nth", {{Step::Nth, 2}, {Step::Clear}}, {0, 0, 0}},
        {"always wins over nth", {{Step::Nth, 2}, {Step::Mode, 0, FailureMode::Always}}, {-1, -1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        sim::SimHost host(quietOptions(dir.path()));
        const auto h = host.view();
        std::int32_t chips = 0, second = 0;
        for (const auto& step : c.setup) {
            if (step.kind == Step::Nth) host.failNth("getDeviceChipCount", step.n);
            if (step.kind == Step::Mode) host.setFailure("getDeviceChipCount", step.mode);
            if (step.kind == Step::Clear) host.clearFailures();
        }
        std::vector<int> results;
        for (std::size_t i = 0; i < c.results.size(); ++i) results.push_back(h.getDeviceChipCount(0, &chips, &second));
        EXPECT_EQ(results, c.results);
        // Every call is counted, whether it succeeded or failed.
        EXPECT_EQ(host.callCounts().at("getDeviceChipCount"), c.results.size()) << "failed calls count too";
    }
    TempDir dir;
    sim::SimHost host(quietOptions(dir.path()));
    // n = 0 is refused with std::invalid_argument.
    EXPECT_THROW(host.failNth("getDacs", 0), std::invalid_argument);
}

TEST(SimHostFailures, CallCountsNameHostOperationsAndDeviceModuleFunctions) {
    TempDir dir;
    sim::SimHost host(quietOptions(dir.path()));
    const auto h = host.view();
    EXPECT_TRUE(host.callCounts().empty());
    std::int32_t device = -1;
    h.getFirstDevice(&device);
    h.getNextDevice(&device);
    h.getNextDevice(&device);
    host::AcqPars pars{};
    host::SetRecord<host::AcqPars> record{0, {}};
    host.failNth("GetAcqPars", 2);
    EXPECT_EQ(h.callFunction("dtxctrlui", "GetAcqPars", &device, &pars), 0);
    EXPECT_EQ(h.callFunction("dtxctrlui", "GetAcqPars", &device, &pars), -1);
    host.setFailure("callFunction", sim::FailureMode::Next);
    // Even with callFunction failing, SetAcqPars is counted under its own name; NoSuchFunction is
    // counted only under callFunction.
    EXPECT_EQ(h.callFunction("dtxctrlui", "SetAcqPars", &record, nullptr), -1);
    EXPECT_EQ(h.callFunction("dtxctrlui", "NoSuchFunction", nullptr, nullptr), -1);

    using Counts = std::map<std::string, unsigned, std::less<>>;
    // callFunction counts all 4 dispatches, including the unknown function and the injected
    // failure.
    EXPECT_EQ(
        host.callCounts(),
        (Counts{
            {"callFunction", 4}, {"getFirstDevice", 1}, {"getNextDevice", 2}, {"GetAcqPars", 2}, {"SetAcqPars", 1}}));
    // resetCallCounts empties the map, and the next call starts a fresh count.
    host.resetCallCounts();
    EXPECT_TRUE(host.callCounts().empty());
    h.getFirstDevice(&device);
    EXPECT_EQ(host.callCounts(), (Counts{{"getFirstDevice", 1}}));
}

TEST(SimHostOperations, EveryRowFillsItsOwnSlotUnderAUniqueNameAndFailsByThatName) {
    TempDir dir;
    sim::SimHost host(quietOptions(dir.path()));
    const auto rows = sim::hostOperations();
    std::set<int> slots;
    std::set<std::string> names;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(slots.insert(row.slot).second) << "slot filled twice";
        EXPECT_TRUE(names.insert(row.name).second) << "name used twice";
        EXPECT_GT(row.slot, host::kVersion);
        // Each row's word sits in the table at the row's slot, above the version slot.
        EXPECT_EQ(host.table()->words[row.slot], row.word);
        EXPECT_EQ(sim::findHostOperation(row.name), &row);
        EXPECT_EQ(&sim::hostOperation(row.slot), &row);
        EXPECT_TRUE(host.isKnownOperation(row.name));

        // Through the table word, by the row's name.
        host.resetCallCounts();
        host.clearJournal();
        host.setFailure(row.name, sim::FailureMode::Next);
        // probe() calls the operation through its table word, so the Next failure set under the
        // row's name must hit it, and the call is journalled and counted once.
        EXPECT_EQ(row.probe(), -1);
        EXPECT_EQ(host.journalLog().count("fail", row.name), 1u);
        EXPECT_EQ(host.callCounts().at(row.name), 1u);
    }
    EXPECT_EQ(rows.size(), 41u);
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.slot < b.slot; }));
    int filled = 0;
    for (host::Word w : host.table()->words) filled += w != 0;
    // 41 rows plus the version word make 42 non-zero words in the table.
    EXPECT_EQ(filled, static_cast<int>(rows.size()) + 1) << "the version word and the rows, nothing else";
    EXPECT_EQ(sim::findHostOperation("getDacz"), nullptr);
    // Slot 3 holds no operation, so the lookup throws std::out_of_range.
    EXPECT_THROW(sim::hostOperation(static_cast<host::Op>(3)), std::out_of_range);
}

TEST(SimHostServices, ConfigDirectoryIsCreatedAndEndsInASeparator) {
    TempDir dir;
    sim::SimHost host(quietOptions(dir.path() / "nested" / "cfg"));
    const auto h = host.view();
    char buffer[host::kConfigDirectorySize] = {};
    ASSERT_EQ(h.getConfigDirectory(buffer, sizeof buffer), 0);
    const std::string text = buffer;
    // The missing nested directories are created, and the text ends in '/'.
    EXPECT_EQ(text, (dir.path() / "nested" / "cfg").string() + "/");
    EXPECT_TRUE(std::filesystem::is_directory(text));
    char tiny[4];
    // 4 bytes cannot hold the path, so the call fails.
    EXPECT_EQ(h.getConfigDirectory(tiny, sizeof tiny), -1);
}

TEST(SimHostServices, LogMessagesAreJournalled) {
    TempDir dir;
    sim::SimHost host(quietOptions(dir.path()));
    EXPECT_EQ(host.view().logMessage("TrimLib", "\"Error getting DACs\"", 0), 0);
    // A null module and text are accepted and journalled as empty, giving "log : ".
    EXPECT_EQ(host.view().logMessage(nullptr, nullptr, 0), 0);
    const auto all = host.journal();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].line(), "log TrimLib: \"Error getting DACs\"");
    EXPECT_EQ(all[1].line(), "log : ");
}

}  // namespace
