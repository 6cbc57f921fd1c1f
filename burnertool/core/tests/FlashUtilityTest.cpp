/*
 * Drives FlashUtility against the simulated USB bus through FakeWindow, which plays both Dialogs
 * and WindowHooks. FakeWindow answers file dialogs from a queue and records boxes with the status
 * and timer state at that moment, status changes and drop-down refills. It can also act as the
 * user while the core pumps messages or shows its dialog. The cases cover starting and listing,
 * open, purge and close failures, sending and Enter, list trimming, output.log, drain errors, and
 * flashing. They also check the lock that keeps the user off the device during an upload.
 */
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "burnertool/core/FlashUtility.h"
#include "flasher/tests/Support.h"
#include "usb/SimBus.h"

namespace burner {
namespace {

using usb::sim::SimBus;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

// A missing or unreadable file yields an empty string, as the stream then delivers nothing.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Box {
    std::string text, title;
    bool operator==(const Box&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "box(\"" << b.text << "\", \"" << b.title << "\")";
}

// The window as the core sees it: answers the dialogs and records what the core asked of it.
struct FakeWindow : Dialogs, WindowHooks {
    // Keeps the status display and timer state at each box; the status is read only once core is
    // set.
    void errorBox(const std::string& text, const std::string& title) override {
        boxes.push_back({text, title});
        statusAtBox.push_back(core ? core->status() : "");
        timerAtBox.push_back(timerRunning);
    }
    // onDialog runs before the answer, standing for what the user does while the dialog runs its
    // own message loop. An empty queue, or a nullopt in it, answers as a cancelled dialog.
    std::optional<std::string> openFile(const std::string& title, const std::string& filter) override {
        dialogTitles.push_back(title + " / " + filter);
        if (onDialog) onDialog();
        if (files.empty()) return std::nullopt;
        auto answer = files.front();
        files.pop_front();
        return answer;
    }
    // Each call is one round of the window's message handling; onEvents acts in it as the user
    // would between the upload's steps.
    void processEvents() override {
        ++eventRounds;
        if (onEvents) onEvents();
    }
    void setTimerRunning(bool running) override { timerRunning = running; }
    // Only fields put in the map answer; nullopt leaves the core's own copy of the text in use.
    std::optional<std::string> fieldText(Control field) override {
        auto it = fields.find(field);
        if (it == fields.end()) return std::nullopt;
        return it->second;
    }
    void closeWindow() override { ++closes; }
    // These hooks dereference core, which make() sets right after constructing the core.
    void statusChanged() override { statuses.push_back(core->status()); }
    void devicesChanged() override { shownDevices.push_back(core->devices()); }
    // The index of the newest line, the one the window is asked to select.
    void lastLineSelected() override { selectedLine = core->lines().size() - 1; }

    FlashUtility* core = nullptr;
    std::vector<Box> boxes;
    std::vector<std::string> statusAtBox;  // the status display while each box was up
    std::vector<bool> timerAtBox;          // whether the timer ran while each box was up
    std::deque<std::optional<std::string>> files;
    std::vector<std::string> dialogTitles;
    std::vector<std::string> statuses;
    std::vector<std::vector<std::string>> shownDevices;  // the drop-down's entries, at each refill
    std::function<void()> onEvents;
    std::function<void()> onDialog;
    std::map<Control, std::string> fields;  // what the window's edit fields hold; none: the core's own copy
    int eventRounds = 0;
    int closes = 0;
    bool timerRunning = true;
    // SIZE_MAX marks that no line was selected yet.
    std::size_t selectedLine = SIZE_MAX;
};

class FlashUtilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each case starts with an empty bus, so only the devices it attaches are listed.
        SimBus::instance().clear();
        driver = usb::makeSimDriver();
        make(*driver);
    }
    void TearDown() override {
        // The core goes first, so its link can close a device still open while the bus still holds
        // it.
        core.reset();
        SimBus::instance().clear();
    }
    // The drain's polls do not wait: the simulated interface answers at once.
    void make(usb::UsbDriver& d, std::string logPath = {}) {
        // Destroying the previous core first lets its link close what it held before the new core
        // opens anything.
        core.reset();
        if (logPath.empty()) logPath = (dir.path() / "output.log").string();
        core = std::make_unique<FlashUtility>(d, window, window, logPath, [](std::chrono::milliseconds) {});
        // The hooks read the core's status, devices and lines, so the fake needs the current core.
        window.core = core.get();
    }
    int attachAndStart(const std::string& faults = {}) {
        int id = SimBus::instance().attach("Lumetra2 USB A", faults);
        core->start();
        // start() lists and opens the first device, here the only one.
        EXPECT_TRUE(SimBus::instance().isOpen(id));
        // Statuses from the start are dropped, so a case sees only those its own steps cause.
        window.statuses.clear();
        return id;
    }
    std::string logText() const { return fileText(dir.path() / "output.log"); }
    // The controls the enabling rule governs that are enabled now, by name.
    std::string enabledControls() const {
        std::string names;
        // The fixed order here is the order of the expected strings, such as "ComboDeviceName
        // BttnClose BttnSend ButtonSendFile".
        for (Control c : {Control::ComboDeviceName, Control::BttnOpen, Control::BttnClose, Control::BttnSend,
                          Control::ButtonSendFile})
            if (core->enabled(c)) names += (names.empty() ? "" : " ") + std::string(controlDesign(c).name);
        return names;
    }

    flasher::test::TempDir dir;
    FakeWindow window;
    std::unique_ptr<usb::UsbDriver> driver;
    std::unique_ptr<FlashUtility> core;
};

TEST_F(FlashUtilityTest, StartListsAndOpensTheFirstOfTwoInterfaces) {
    int a = SimBus::instance().attach("Lumetra2 USB A");
    int b = SimBus::instance().attach("Other interface B");
    core->start();

    // The listing first shows the count alone, then the count with each description on its own
    // carriage-return line; the open's message then replaces both.
    ASSERT_GE(window.statuses.size(), 2u);
    EXPECT_EQ(window.statuses[0], "Number of connected devices = 2");
    EXPECT_EQ(window.statuses[1], "Number of connected devices = 2\r1. Lumetra2 USB A\r2. Other interface B");
    EXPECT_EQ(core->status(), "Device \"Lumetra2 USB A\" opened succesfully");
    EXPECT_EQ(core->devices(), (std::vector<std::string>{"Lumetra2 USB A", "Other interface B"}));
    EXPECT_EQ(core->deviceText(), "Lumetra2 USB A");
    // Only the first entry is opened; the second stays closed.
    EXPECT_TRUE(SimBus::instance().isOpen(a));
    EXPECT_FALSE(SimBus::instance().isOpen(b));
    // With a device open, Open is disabled and Close, Send and Flash Firmware enabled; the
    // drop-down stays enabled outside a flashing.
    EXPECT_EQ(enabledControls(), "ComboDeviceName BttnClose BttnSend ButtonSendFile");
    EXPECT_TRUE(window.boxes.empty());

    // While open, a tick drains instead of listing.
    SimBus::instance().inject(a, bytesOf("hello\r"));
    core->tick();
    // The carriage return ends the list line and is not part of it, and the drain leaves the
    // status display alone.
    ASSERT_EQ(core->lines().size(), 1u);
    EXPECT_EQ(core->lines()[0], "hello");
    EXPECT_EQ(core->status(), "Device \"Lumetra2 USB A\" opened succesfully");
}

TEST_F(FlashUtilityTest, WithoutInterfacesEveryTickListsAndANewOneIsListedButNotOpened) {
    core->start();
    // With nothing attached only the drop-down and Open are enabled.
    EXPECT_EQ(core->status(), "Number of connected devices = 0");
    EXPECT_TRUE(core->devices().empty());
    EXPECT_EQ(enabledControls(), "ComboDeviceName BttnOpen");

    // Clear empties the status display; the next tick lists, because nothing is open, and writes
    // the count back.
    core->clearData();
    EXPECT_EQ(core->status(), "");
    core->tick();
    EXPECT_EQ(core->status(), "Number of connected devices = 0");

    // A device that appears later is listed by the next tick but neither opened nor put in the
    // drop-down's edit field.
    int id = SimBus::instance().attach("Lumetra2 USB New");
    core->tick();
    EXPECT_EQ(core->status(), "Number of connected devices = 1\r1. Lumetra2 USB New");
    EXPECT_EQ(core->devices(), (std::vector<std::string>{"Lumetra2 USB New"}));
    EXPECT_FALSE(SimBus::instance().isOpen(id));
    EXPECT_EQ(core->deviceText(), "");
    EXPECT_EQ(enabledControls(), "ComboDeviceName BttnOpen");

    // Unplugged again: the count is shown, the drop-down keeps its entries.
    SimBus::instance().detach(id);
    core->tick();
    EXPECT_EQ(core->status(), "Number of connected devices = 0");
    EXPECT_EQ(core->devices(), (std::vector<std::string>{"Lumetra2 USB New"}));
}

// The window refills its drop-down (closing it, were it open) only when a listing found other entries; it shows the
// status with line breaks where the text has carriage returns.
TEST_F(FlashUtilityTest, TheDropDownIsRefilledOnlyWhenTheListChanges) {
    using List = std::vector<std::string>;
    int a = SimBus::instance().attach("Lumetra2 USB A");
    // start() refills the drop-down once; the close, tick and listing after it find the same
    // single entry and refill nothing.
    core->start();
    core->closeDevice();
    core->tick();
    core->listDevices();
    EXPECT_EQ(window.shownDevices, (std::vector<List>{{"Lumetra2 USB A"}}));

    int b = SimBus::instance().attach("Lumetra2 USB B");
    // Two ticks after B appears give one refill: the second tick finds the entries the first one
    // stored.
    core->tick();
    core->tick();
    EXPECT_EQ(window.shownDevices, (std::vector<List>{{"Lumetra2 USB A"}, {"Lumetra2 USB A", "Lumetra2 USB B"}}));
    // shownStatus turns each carriage return into a line feed.
    EXPECT_EQ(core->shownStatus(), "Number of connected devices = 2\n1. Lumetra2 USB A\n2. Lumetra2 USB B");

    // The same number, other entries; then none attached, which leaves the entries as they were.
    SimBus::instance().detach(a);
    int c = SimBus::instance().attach("Lumetra2 USB C");
    core->listDevices();
    SimBus::instance().detach(b);
    SimBus::instance().detach(c);
    core->tick();
    // The same count with other entries still refilled; the tick with nothing attached did not, so
    // there are three refills in all.
    EXPECT_EQ(window.shownDevices.size(), 3u);
    EXPECT_EQ(window.shownDevices.back(), (List{"Lumetra2 USB B", "Lumetra2 USB C"}));
}

// Fails the listing calls of the sim driver on demand.
struct FlakyListing : usb::UsbDriver {
    explicit FlakyListing(usb::UsbDriver& d) : inner(d) {}
    // Every call goes to the wrapped driver except the two listing calls, which return otherError
    // while their flag is set.
    usb::Status createDeviceInfoList(unsigned& n) override { return inner.createDeviceInfoList(n); }
    usb::Status getDeviceDescription(unsigned i, std::string& d) override { return inner.getDeviceDescription(i, d); }
    usb::Status listDeviceCount(unsigned& n) override { return failCount ? usb::otherError : inner.listDeviceCount(n); }
    usb::Status listDescriptions(unsigned max, std::vector<std::string>& d) override {
        return failDescriptions ? usb::otherError : inner.listDescriptions(max, d);
    }
    usb::Status openByDescription(std::string_view d, usb::Handle& h) override { return inner.openByDescription(d, h); }
    usb::Status close(usb::Handle h) override { return inner.close(h); }
    usb::Status purge(usb::Handle h, unsigned m) override { return inner.purge(h, m); }
    usb::Status setTimeouts(usb::Handle h, unsigned r, unsigned w) override { return inner.setTimeouts(h, r, w); }
    usb::Status getStatus(usb::Handle h, unsigned& rx, unsigned& tx, unsigned& ev) override {
        return inner.getStatus(h, rx, tx, ev);
    }
    usb::Status read(usb::Handle h, void* b, unsigned s, unsigned& n) override { return inner.read(h, b, s, n); }
    usb::Status write(usb::Handle h, const void* b, unsigned s, unsigned& n) override {
        return inner.write(h, b, s, n);
    }
    usb::UsbDriver& inner;
    bool failCount = false;
    bool failDescriptions = false;
};

TEST_F(FlashUtilityTest, ListingFailuresShowOnlyInTheStatusDisplay) {
    FlakyListing flaky(*driver);
    make(flaky);
    SimBus::instance().attach("Lumetra2 USB A");
    // No start(): nothing is opened, and the listing only fills the drop-down.
    core->listDevices();
    ASSERT_EQ(core->devices().size(), 1u);

    SimBus::instance().attach("Lumetra2 USB B");
    flaky.failDescriptions = true;
    // The count succeeds and is shown; the failed descriptions add two error lines, and the
    // drop-down keeps its earlier entry.
    core->listDevices();
    EXPECT_EQ(core->status(), "Number of connected devices = 2\rCouldn't get list of devices\rFT_ListDevices failed");
    EXPECT_EQ(core->devices(), (std::vector<std::string>{"Lumetra2 USB A"}));

    flaky.failCount = true;
    // With nothing open the tick lists; a failed count shows only the error lines, and neither
    // failure opens a box.
    core->tick();
    EXPECT_EQ(core->status(), "Couldn't get number of devices\rFT_ListDevices failed");
    EXPECT_EQ(core->devices(), (std::vector<std::string>{"Lumetra2 USB A"}));
    EXPECT_TRUE(window.boxes.empty());
}

TEST_F(FlashUtilityTest, OpeningAVanishedDescriptionShowsTheFailureThenThePurgeBox) {
    int a = SimBus::instance().attach("Lumetra2 USB A");
    int b = SimBus::instance().attach("Lumetra2 USB B");
    core->start();
    // B disappears after the listing, so the drop-down's text names a device no longer attached.
    SimBus::instance().detach(b);
    core->setDeviceText("Lumetra2 USB B");
    window.statuses.clear();
    // openDevice closes the open A first, so the first status is the close message. The open then
    // fails and the status says so, and the purge that follows still shows its box.
    core->openDevice();

    EXPECT_EQ(window.statuses.front(), "Device was closed succesfully");
    ASSERT_EQ(window.boxes, (std::vector<Box>{{"Error", "Can purge FTDI buffers."}}));
    EXPECT_EQ(window.statusAtBox[0], "Device \"Lumetra2 USB B\" couldnt be opened");
    EXPECT_FALSE(SimBus::instance().isOpen(a));
    // A failed open leaves nothing open and the rule back at Open.
    EXPECT_FALSE(core->isOpen());
    EXPECT_EQ(enabledControls(), "ComboDeviceName BttnOpen");
}

TEST_F(FlashUtilityTest, PurgeAndCloseFailuresShowTheirBoxes) {
    // The faults given make purge and close fail on this device, as the boxes below show.
    int id = attachAndStart("purge,close");
    EXPECT_EQ(core->status(), "Device \"Lumetra2 USB A\" opened succesfully");
    ASSERT_EQ(window.boxes, (std::vector<Box>{{"Error", "Can purge FTDI buffers."}}));
    EXPECT_EQ(enabledControls(), "ComboDeviceName BttnClose BttnSend ButtonSendFile")
        << "the device is open although its purge failed";

    // A failing close shows its box, but the link drops the handle all the same and the rule
    // returns to Open.
    core->closeDevice();
    ASSERT_EQ(window.boxes.size(), 2u);
    EXPECT_EQ(window.boxes[1], (Box{"Error closing device", "Error"}));
    EXPECT_FALSE(core->isOpen()) << "a device that fails to close counts as closed";
    EXPECT_FALSE(SimBus::instance().isOpen(id));
    EXPECT_EQ(enabledControls(), "ComboDeviceName BttnOpen");

    core->closeDevice();  // nothing open: nothing to say
    EXPECT_EQ(window.boxes.size(), 2u);
    // A failed close leaves the status display as it was, so it still reads the open message.
    EXPECT_EQ(core->status(), "Device \"Lumetra2 USB A\" opened succesfully");
}

TEST_F(FlashUtilityTest, CloseOnDestroyIsTheWindowsJobButTheLinkLetsGoToo) {
    int id = attachAndStart();
    // Reopening uses the description set in the core, since the fake window supplies no field
    // text.
    core->closeDevice();
    EXPECT_EQ(core->status(), "Device was closed succesfully");
    EXPECT_FALSE(SimBus::instance().isOpen(id));
    core->setDeviceText("Lumetra2 USB A");
    core->openDevice();
    ASSERT_TRUE(SimBus::instance().isOpen(id));
    // Destroying the core with the device open closes the device on the bus.
    core.reset();
    EXPECT_FALSE(SimBus::instance().isOpen(id));
}

TEST_F(FlashUtilityTest, SendingAndEnterInTheCommandField) {
    int id = attachAndStart();
    // Each three-character escape gives one byte, so the six characters send two bytes.
    core->setCommandText("\\41\\42");
    core->sendCommand();
    EXPECT_EQ(SimBus::instance().writes(id).back(), bytesOf("AB"));
    EXPECT_EQ(core->status(), "2 bytes written");
    EXPECT_EQ(core->commandText(), "\\41\\42") << "the button leaves the field as it is";
    // The simulated device answers OK, which the drain right after the write puts in the list.
    ASSERT_EQ(core->lines().size(), 1u) << "the reply is drained at once";
    EXPECT_EQ(core->lines()[0], "OK");

    core->setCommandText("AT");
    // A key other than Enter sends nothing, so the write count stays at one.
    core->commandKeyPress('A');  // other keys only type
    EXPECT_EQ(SimBus::instance().writes(id).size(), 1u);
    // Enter sends the field, empties it and drains the reply, adding a second line.
    core->commandKeyPress('\r');
    EXPECT_EQ(SimBus::instance().writes(id).back(), bytesOf("AT"));
    EXPECT_EQ(core->commandText(), "");
    EXPECT_EQ(core->lines().size(), 2u);

    // Enter with no device open: the write fails and its box is shown; the field is emptied all the same.
    core->closeDevice();
    core->setCommandText("i");
    // With the device closed the write fails; the box reads Error twice and the status keeps the
    // close message.
    core->commandKeyPress('\r');
    EXPECT_EQ(window.boxes, (std::vector<Box>{{"Error", "Error"}}));
    EXPECT_EQ(core->status(), "Device was closed succesfully");
    EXPECT_EQ(core->commandText(), "");
}

TEST_F(FlashUtilityTest, TheListIsCutBackOnlyBeforeNewLinesAreAdded) {
    int id = attachAndStart();
    std::string text;
    char line[8];
    // Each line is five digits and a carriage return, which with the terminator fits the 8-byte
    // buffer.
    for (int i = 0; i < 40000; ++i) {
        std::snprintf(line, sizeof line, "%05d\r", i);
        text += line;
    }
    SimBus::instance().inject(id, bytesOf(text));
    // The list was empty before these lines were added, so nothing is cut: all 40000 stay and the
    // newest is selected.
    core->receiveData();
    ASSERT_EQ(core->lines().size(), 40000u);
    EXPECT_EQ(core->lines()[0], "00000");
    EXPECT_EQ(window.selectedLine, 39999u);

    core->receiveData();  // nothing received: nothing cut
    EXPECT_EQ(core->lines().size(), 40000u);

    // Before "next" is added the list is cut to kMaxReceivedLines, dropping 40000 - 32768 = 7232
    // lines. So the oldest kept is 07232, and the list ends one longer than the limit.
    SimBus::instance().inject(id, bytesOf("next\r"));
    core->receiveData();
    ASSERT_EQ(core->lines().size(), kMaxReceivedLines + 1);
    EXPECT_EQ(core->lines()[0], "07232");
    EXPECT_EQ(core->lines().back(), "next");
    EXPECT_EQ(window.selectedLine, kMaxReceivedLines);

    // Clear empties both the list and the status display.
    core->clearData();
    EXPECT_EQ(core->lines().size(), 0u);
    EXPECT_EQ(core->status(), "");
}

TEST_F(FlashUtilityTest, OutputLogHoldsExactlyTheLastDrain) {
    int id = attachAndStart();
    // The log is rewritten with each drain's raw bytes. The list shows the text up to the last
    // carriage return, split at each one, so the line feed after the first carriage return begins
    // the second line.
    SimBus::instance().inject(id, bytesOf("OK\r\nnext\rREADY"));
    core->receiveData();
    EXPECT_EQ(logText(), "OK\r\nnext\rREADY");
    ASSERT_EQ(core->lines().size(), 2u) << "the text after the last CR is not shown";
    EXPECT_EQ(core->lines()[1], "\nnext") << "after CR LF a line begins with the line feed";

    // These three bytes, 0x01 and 0xFF among them, show as a line of hex and characters, a byte
    // count line and an empty line, and the last of the three is selected.
    SimBus::instance().inject(id, Bytes{0x01, 0x41, 0xFF});
    core->receiveData();
    EXPECT_EQ(logText(), std::string("\x01\x41\xFF", 3));
    ASSERT_EQ(core->lines().size(), 5u);
    EXPECT_EQ(core->lines()[2], "01 41 ff                  .A.      ");
    EXPECT_EQ(core->lines()[3], "Received: 3 bytes");
    EXPECT_EQ(core->lines()[4], "");
    EXPECT_EQ(window.selectedLine, 4u);

    core->receiveData();  // an empty drain leaves the file alone
    EXPECT_EQ(logText(), std::string("\x01\x41\xFF", 3));

    SimBus::instance().inject(id, bytesOf("READY"));  // text without a CR: nothing shown, still logged
    core->receiveData();
    EXPECT_EQ(core->lines().size(), 5u);
    EXPECT_EQ(logText(), "READY");
    // None of these drains opened a box.
    EXPECT_TRUE(window.boxes.empty());
}

TEST_F(FlashUtilityTest, OutputLogFailures) {
    int id = SimBus::instance().attach("Lumetra2 USB A");
    // A log path that is a directory cannot be opened: its box is shown, while the line still
    // reaches the list.
    make(*driver, dir.path().string());  // a directory cannot be opened as a file
    core->start();
    SimBus::instance().inject(id, bytesOf("x\r"));
    core->receiveData();
    EXPECT_EQ(window.boxes, (std::vector<Box>{{"Error - coldn't open output.log file", "Error"}}));
    EXPECT_EQ(core->lines().size(), 1u);

    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // /dev/full opens, but writing to it fails, which gives the write box.
    make(*driver, "/dev/full");
    core->start();
    window.boxes.clear();
    SimBus::instance().inject(id, bytesOf("x\r"));
    core->receiveData();
    EXPECT_EQ(window.boxes, (std::vector<Box>{{"Error - write to disk failed", "Error"}}));
}

TEST_F(FlashUtilityTest, DrainFailuresShowTheirBoxesAndWhatArrived) {
    // With this fault the device's answer overflows the receive buffer; the drain after the send
    // gives up with the buffer-full box.
    int id = attachAndStart("flood@500000");
    core->setCommandText("x");
    core->sendCommand();
    ASSERT_EQ(window.boxes, (std::vector<Box>{{"Error - buffer is full", "Error"}}));
    EXPECT_FALSE(window.timerAtBox[0]) << "the timer is stopped while the box is up";
    EXPECT_TRUE(window.timerRunning);
    EXPECT_GT(core->lines().size(), 0u);
    // The log gets no more than the receive buffer holds.
    EXPECT_LE(std::filesystem::file_size(dir.path() / "output.log"), flasher::kReceiveBufferSize);
    core->closeDevice();

    SimBus::instance().clear();
    window.boxes.clear();
    // The read fault makes the read fail while bytes wait, which gives its own box.
    id = attachAndStart("read");
    SimBus::instance().inject(id, bytesOf("lost\r"));
    core->receiveData();
    EXPECT_EQ(window.boxes, (std::vector<Box>{{"Error: Buffer is not empty but reading failed!", "Error"}}));
}

class FlashingTest : public FlashUtilityTest {
protected:
    // Writes the data as an Intel HEX file in the temporary directory and returns its path.
    std::string hexFile(const Bytes& data, const std::string& name = "fw.hex") {
        return dir.file(name, flasher::test::hexFileOf(data));
    }
    // Boxes' titles: the flashing's boxes all read "Error" with the failure as the title.
    std::vector<std::string> boxTitles() const {
        // Checks each box's text and returns the titles in order, since the titles name the
        // failures.
        std::vector<std::string> titles;
        for (const Box& b : window.boxes) {
            EXPECT_EQ(b.text, "Error");
            titles.push_back(b.title);
        }
        return titles;
    }
};

TEST_F(FlashingTest, ThroughTheSimulatedBootLoader) {
    int id = attachAndStart();
    std::string dump = (dir.path() / "flashed.bin").string();
    SimBus::instance().setFlashDumpPath(id, dump);
    // 300 bytes take two 256-byte packets, so the dump must hold the image padded with zeros to
    // 512 bytes.
    Bytes firmware(300);
    for (std::size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<std::uint8_t>(i * 13 + 5);
    window.files.push_back(hexFile(firmware));

    core->flashFirmware();
    EXPECT_EQ(window.dialogTitles, (std::vector<std::string>{"Open hex file to be sent / Intel hex file|*.hex"}));
    EXPECT_TRUE(window.boxes.empty());
    // resize fills the padding with zero bytes.
    Bytes padded = firmware;
    padded.resize(512);
    std::string expected(padded.begin(), padded.end());
    EXPECT_EQ(fileText(dump), expected);
    EXPECT_EQ(core->status(), "Image transmited OK - 2 packets\rFirmware upload finished.\rFirmware version asked.");
    EXPECT_EQ(window.statuses.front(), "Image created - 20 rows read");
    EXPECT_EQ(window.eventRounds, 5) << "after 'Flash', 'I', each of the two packets and 'F'";
    // The version line carries the low byte of the byte sum; the zero padding adds nothing, so
    // summing the 300 bytes suffices.
    unsigned sum = 0;
    for (auto b : firmware) sum += b;
    char version[80];
    std::snprintf(version, sizeof version, "Lumetra2 USB firmware 1.0 (image 512 bytes, checksum 0x%02x)", sum & 0xFF);
    EXPECT_EQ(core->lines().back(), version) << "the version answer is drained and shown";
    EXPECT_FALSE(core->isFlashing());
}

// The upload owns the device and its handle: whatever the user does while the window handles its messages between
// the steps reaches neither, Clear still works, and a close waits for the end.
TEST_F(FlashingTest, NothingTheUserDoesDuringAFlashingReachesTheDevice) {
    int id = attachAndStart();
    // A second device and window fields naming it and a command, so any Open or Send that got
    // through would show on the bus.
    int other = SimBus::instance().attach("Lumetra2 USB B");
    const usb::Handle handle = core->handle();
    Bytes firmware(300);
    for (std::size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<std::uint8_t>(i * 7 + 1);
    window.files.push_back(hexFile(firmware));
    window.files.push_back(hexFile(Bytes(16, 0xBB), "other.hex"));
    window.fields[Control::ComboDeviceName] = "Lumetra2 USB B";
    window.fields[Control::EditCommand] = "AT";

    int rounds = 0;
    // Each round of message handling during the upload tries every handler and every click; none
    // may change the handle, the open device or what is written.
    window.onEvents = [&] {
        ++rounds;
        EXPECT_TRUE(core->isFlashing());
        EXPECT_EQ(enabledControls(), "");
        core->sendCommand();
        EXPECT_TRUE(core->commandKeyPress('\r')) << "Enter is taken from the field all the same";
        core->closeDevice();
        core->openDevice();
        core->listDevices();
        core->flashFirmware();
        for (const ControlDesign& c : kControls) core->click(c.id);  // Clear among them
        EXPECT_EQ(core->lines().size(), 0u) << "Clear still works";
        core->tick();  // the timer drains as before
        // The close is refused and remembered; the window is asked to close only after the upload
        // ends.
        EXPECT_FALSE(core->closeRequested());
        EXPECT_EQ(window.closes, 0);
        EXPECT_EQ(core->handle(), handle);
        EXPECT_TRUE(SimBus::instance().isOpen(id));
    };
    core->flashFirmware();

    // Five rounds: after Flash, I, the two packets and F.
    EXPECT_EQ(rounds, 5);
    // Each packet is a colon, the packet's index and a zero byte, then up to 256 image bytes; the
    // second is zero-padded to 259 bytes.
    Bytes packet1 = {':', 0, 0}, packet2 = {':', 1, 0};
    packet1.insert(packet1.end(), firmware.begin(), firmware.begin() + 256);
    packet2.insert(packet2.end(), firmware.begin() + 256, firmware.end());
    packet2.resize(259);
    unsigned sum = 0;
    for (auto b : firmware) sum += b;
    // F carries the low byte of the sum and i follows it; nothing else reached either device, and
    // the nested Flash Firmware opened no second dialog.
    const std::vector<Bytes> protocol = {
        bytesOf("Flash"), bytesOf("I"), packet1, packet2, Bytes{'F', static_cast<std::uint8_t>(sum)}, bytesOf("i")};
    EXPECT_EQ(SimBus::instance().writes(id), protocol);
    EXPECT_TRUE(SimBus::instance().writes(other).empty());
    EXPECT_FALSE(SimBus::instance().isOpen(other));
    EXPECT_EQ(core->handle(), handle);
    EXPECT_EQ(window.dialogTitles.size(), 1u);
    EXPECT_TRUE(window.boxes.empty());
    EXPECT_EQ(SimBus::instance().acceptedImage(id)[299], firmware[299]);
    EXPECT_EQ(window.closes, 1) << "the close asked for during the flashing comes after it";

    // Afterwards the enabling rule applies again and the handlers reach the device.
    EXPECT_FALSE(core->isFlashing());
    EXPECT_EQ(enabledControls(), "ComboDeviceName BttnClose BttnSend ButtonSendFile");
    // Once the upload is over, a close is allowed again.
    EXPECT_TRUE(core->closeRequested());
    // Send reads "AT" from the window's field.
    core->click(Control::BttnSend);
    EXPECT_EQ(SimBus::instance().writes(id).back(), bytesOf("AT"));
    core->click(Control::BttnOpen);  // disabled while a device is open
    EXPECT_FALSE(SimBus::instance().isOpen(other));
    core->click(Control::BttnClose);
    EXPECT_FALSE(SimBus::instance().isOpen(id));
    core->click(Control::BttnOpen);
    EXPECT_TRUE(SimBus::instance().isOpen(other)) << "Open reads the drop-down's field from the window";
}

// The file dialog runs a message loop of its own: the lock holds from the moment it opens.
TEST_F(FlashingTest, TheLockHoldsWhileTheFileDialogIsOpen) {
    int id = attachAndStart();
    // onDialog runs while the dialog is up: the lock already holds, so the send and the close
    // reach nothing.
    window.onDialog = [&] {
        EXPECT_EQ(enabledControls(), "");
        core->setCommandText("AT");
        core->sendCommand();
        core->closeDevice();
    };
    core->flashFirmware();  // cancelled
    EXPECT_TRUE(SimBus::instance().writes(id).empty());
    EXPECT_TRUE(SimBus::instance().isOpen(id));
    // The cancelled dialog ends the lock, and the rule applies again.
    EXPECT_EQ(enabledControls(), "ComboDeviceName BttnClose BttnSend ButtonSendFile");
}

TEST_F(FlashingTest, EachFailingStepShowsItsBox) {
    struct Case {
        std::string faults;
        std::vector<std::string> boxes;
    };
    // One packet: writes are 1 "Flash", 2 'I', 3 the packet, 4 'F', 5 'i'.
    const Case cases[] = {
        {"write@1",
         {"Error sending 'Flash' command (Jump to loader)", "Error sending I command (Erase)",
          "Error - Cant send data packet to FTDI"}},
        {"write@2", {"Error sending I command (Erase)", "Error - Cant send data packet to FTDI"}},
        {"write@3", {"Error - Cant send data packet to FTDI"}},
        {"write@4", {"Error sending F command with checksum", "Error sending i command"}},
        {"write@5", {"Error sending i command"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        SimBus::instance().clear();
        window.boxes.clear();
        attachAndStart(c.faults);
        // Three bytes fit one packet, which gives the write numbering above.
        window.files.push_back(hexFile(Bytes{1, 2, 3}));
        core->flashFirmware();
        EXPECT_EQ(boxTitles(), c.boxes);
        // Closing lets the next case start on a cleared bus with a new open.
        core->closeDevice();
    }
}

TEST_F(FlashingTest, APacketFailureLeavesTheLastPacketNumber) {
    int id = attachAndStart("write@5");  // the third packet
    window.files.push_back(hexFile(Bytes(700, 7)));
    core->flashFirmware();
    EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Error - Cant send data packet to FTDI"}));
    // The status is left at the packet number reached when the write failed.
    EXPECT_EQ(core->status(), "Firmware upload: \rPacket = 2");
    EXPECT_EQ(SimBus::instance().writes(id).size(), 4u) << "Flash, I and two packets went out";
}

TEST_F(FlashingTest, FileProblemsAndCancel) {
    int id = attachAndStart();
    core->flashFirmware();  // cancelled
    EXPECT_TRUE(SimBus::instance().writes(id).empty());

    window.files.push_back((dir.path() / "missing.hex").string());
    core->flashFirmware();
    // The next line overwrites this file with a lone line feed before the flashing reads it, so
    // the parser meets a line without ':'.
    window.files.push_back(dir.file("bad.hex", ":00000001FF\n"));
    std::ofstream(dir.path() / "bad.hex") << "\n";
    core->flashFirmware();
    // Each file problem shows its box before anything is sent, and the status display keeps the
    // open message.
    EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Error - cant open file", "Bad file format (missing ':')."}));
    EXPECT_TRUE(SimBus::instance().writes(id).empty());
    EXPECT_EQ(core->status(), "Device \"Lumetra2 USB A\" opened succesfully");
}

}  // namespace
}  // namespace burner
