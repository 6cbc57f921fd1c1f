/*
 * Drives Link through the simulated USB driver. Each test attaches devices to the process-wide
 * SimBus, opens them through a Link that reports to a Recorder and sleeps through a SleepLog, then
 * injects bytes or faults. It checks the reported messages, the bytes the device got, what
 * received() holds and the waits the link asked for. The sleeper only records waits, so no test
 * sits out real time.
 */
#include <gtest/gtest.h>

#include "Support.h"
#include "flasher/Link.h"
#include "usb/SimBus.h"

namespace flasher {
namespace {

using namespace std::chrono_literals;
using test::Message;
using usb::sim::SimBus;
using Bytes = std::vector<std::uint8_t>;

// Copies the characters as bytes, with no terminator, to match what the simulated device records.
std::vector<std::uint8_t> bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

class LinkTest : public ::testing::Test {
protected:
    // SimBus outlives each test, so it is cleared before the driver is made and again in TearDown;
    // otherwise devices or faults from an earlier test would show up in listings.
    void SetUp() override {
        SimBus::instance().clear();
        driver = usb::makeSimDriver();
        link = std::make_unique<Link>(*driver, rec.sink(), sleeps.sleeper());
    }
    void TearDown() override { SimBus::instance().clear(); }

    // Attaches a device and opens it through the link, forgetting the "Device opened." message.
    int openDevice(const std::string& faults = {}) {
        int id = SimBus::instance().attach("Lumetra2 USB Test", faults);
        EXPECT_EQ(link->openDevice("Lumetra2 USB Test"), 0);
        rec.messages.clear();
        return id;
    }

    test::Recorder rec;
    test::SleepLog sleeps;
    std::unique_ptr<usb::UsbDriver> driver;
    std::unique_ptr<Link> link;
};

// received is injected as one burst; lines are the kindData texts expected, in order, and nothing
// else.
struct DrainCase {
    const char* name;
    std::vector<std::uint8_t> received;
    std::vector<std::string> lines;
};

void PrintTo(const DrainCase& c, std::ostream* os) {
    *os << c.name;
}

class DrainCases : public LinkTest, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(DrainCases, ShowsLines) {
    int id = openDevice();
    SimBus::instance().inject(id, GetParam().received);
    link->receiveData();
    std::vector<Message> expected;
    for (const auto& line : GetParam().lines) expected.push_back({kindData, line});
    EXPECT_EQ(rec.messages, expected);
}

// Text is split only at CR: bytes after the last CR are not shown, and an LF after a CR starts the
// next line. One byte outside text, a tab included, turns the whole drain into a dump. Each dump
// line has 8 slots of "xx " (24 characters), two blanks, 8 shown characters and a blank, 35 in
// all, followed by "Received: N bytes".
INSTANTIATE_TEST_SUITE_P(
    Link, DrainCases,
    ::testing::Values(
        DrainCase{"CrCrLf", bytesOf("OK\r\r\n"), {"OK", ""}},
        DrainCase{"NoCarriageReturnShowsNothing", bytesOf("READY"), {}},
        DrainCase{"LineFeedStaysInNextLine", bytesOf("A\r\nB\rtail"), {"A", "\nB"}},
        DrainCase{"Binary", {0x01, 0x41, 0xFF}, {"01 41 ff                  .A.      ", "Received: 3 bytes"}},
        DrainCase{"EightBytesOneLine",
                  {'0', '1', '2', '3', '4', '5', '6', 0x00},
                  {"30 31 32 33 34 35 36 00   0123456. ", "Received: 8 bytes"}},
        DrainCase{"NineBytesTwoLines",
                  {0x80, 1, 2, 3, 4, 5, 6, 7, 0x21},
                  {"80 01 02 03 04 05 06 07   ........ ", "21                        !        ", "Received: 9 bytes"}},
        // A blank is text but shows as '.' in a dump; 0x7F is binary but shows as itself.
        DrainCase{"BlankAndDelete", {' ', 0x7F}, {"20 7f                     .\x7f       ", "Received: 2 bytes"}},
        DrainCase{"TextWithTab", bytesOf("a\tb\r"), {"61 09 62 0d               a.b.     ", "Received: 4 bytes"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, DumpLinesAreThirtyFiveCharacters) {
    for (std::size_t n = 1; n <= 8; ++n) {
        std::vector<std::uint8_t> bytes(n, 0xAB);
        EXPECT_EQ(dumpLine(bytes).size(), 35u) << n;
    }
}

// The only waits are four 10 ms gaps between quiet polls, so a drain of bytes already queued adds
// 40 ms of sleep.
TEST_F(LinkTest, DrainWaitsForFiveQuietPolls) {
    int id = openDevice();
    SimBus::instance().inject(id, bytesOf("x\r"));
    link->receiveData();
    EXPECT_EQ(sleeps.waits, (std::vector<std::chrono::milliseconds>(4, 10ms)));
}

// Seven transfers keep 7 × 65,536 = 458,752 bytes, and the error comes right after "Command
// sent.". Every CR in the kept bytes yields a line, so the data-message count equals the CR count.
TEST_F(LinkTest, FloodStopsAtTheBufferBoundAndKeepsTheRestQueued) {
    int id = openDevice("flood@500000");
    ASSERT_EQ(link->sendCommandText("go"), 0);

    // The simulated driver delivers 65,536 bytes per poll: seven fit, the eighth would overflow.
    const std::size_t kept = 7 * usb::sim::kTransferSize;
    ASSERT_EQ(link->received().size(), kept);
    ASSERT_GE(rec.messages.size(), 3u);
    EXPECT_EQ(rec.messages[0], (Message{kindProgress, "Command sent."}));
    EXPECT_EQ(rec.messages[1], (Message{kindError, "Error - buffer is full."}));
    std::size_t crs = std::count(link->received().begin(), link->received().end(), '\r');
    EXPECT_EQ(rec.ofKind(kindData).size(), crs);
    EXPECT_EQ(rec.ofKind(kindData).front().text, "FLOOD 00000000");

    rec.messages.clear();
    // The 41,248 bytes left in the driver arrive now, with no second buffer error.
    link->receiveData();  // the rest of the flood
    EXPECT_EQ(link->received().size(), 500000 - kept);
    EXPECT_TRUE(rec.ofKind(kindError).empty());
    (void)id;
}

// The second read fails, so only the first transfer of 65,536 bytes is kept. The error is reported
// first, then each complete 5-byte "line\r" in it: 65,536 / 5 = 13,107 lines, plus the error.
TEST_F(LinkTest, ReadFailureShowsWhatWasAlreadyRead) {
    int id = openDevice("read@2");
    std::string text;
    while (text.size() < usb::sim::kTransferSize + 100) text += "line\r";
    SimBus::instance().inject(id, bytesOf(text));
    link->receiveData();
    ASSERT_FALSE(rec.messages.empty());
    EXPECT_EQ(rec.messages.front(), (Message{kindError, "Error - Buffer is not empty but reading failed !"}));
    EXPECT_EQ(link->received().size(), usb::sim::kTransferSize);
    EXPECT_EQ(rec.messages.size(), 1 + usb::sim::kTransferSize / 5);
}

// The drain's own status query is the failing second one, so it reads nothing, reports nothing and
// does not sleep. A drain with nothing open is just as silent.
TEST_F(LinkTest, FailingStatusQueryOrNoDeviceEndsTheDrainQuietly) {
    int id = openDevice("status@2");  // the open itself queries once
    SimBus::instance().inject(id, bytesOf("lost\r"));
    link->receiveData();
    EXPECT_TRUE(rec.messages.empty());
    EXPECT_TRUE(sleeps.waits.empty());

    link->closeDevice();
    link->receiveData();
    EXPECT_TRUE(rec.messages.empty());
}

// The bare "Lumetra2" is left out, so a listed description must go on past that word. The raw
// count and descriptions take every device, the descriptions in attach order, cut to the 3 asked
// for.
TEST_F(LinkTest, ListsOnlyLumetra2Devices) {
    EXPECT_TRUE(link->listDevices().empty());
    for (const char* d : {"Lumetra2 USB", "Lumetra2", "Lumetra3 USB", "FT232R USB UART", "Lumetra2 Second"})
        SimBus::instance().attach(d);
    EXPECT_EQ(link->listDevices(), (std::vector<std::string>{"Lumetra2 USB", "Lumetra2 Second"}));

    unsigned count = 0;
    std::vector<std::string> all;
    EXPECT_EQ(link->listDeviceCount(count), usb::ok);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(link->listAllDescriptions(3, all), usb::ok);
    EXPECT_EQ(all, (std::vector<std::string>{"Lumetra2 USB", "Lumetra2", "Lumetra3 USB"}));
}

TEST_F(LinkTest, OpenAndCloseDevice) {
    int id = SimBus::instance().attach("Lumetra2 USB Test");
    EXPECT_EQ(link->openDevice("Lumetra2 USB Other"), -1);
    EXPECT_FALSE(link->isOpen());
    EXPECT_EQ(link->openDevice("Lumetra2 USB Test"), 0);
    EXPECT_TRUE(SimBus::instance().isOpen(id));
    // Opening again releases the handle it replaces, so the same device opens a second time.
    EXPECT_EQ(link->openDevice("Lumetra2 USB Test"), 0);
    EXPECT_EQ(rec.messages,
              (std::vector<Message>{
                  {kindError, "Device could not be opened. Try disconnect device cable and connect it again."},
                  {kindProgress, "Device opened."},
                  {kindProgress, "Device opened."}}));
    EXPECT_EQ(link->closeDevice(), 0);
    // A second close has no handle and gives -1.
    EXPECT_EQ(link->closeDevice(), -1);
    EXPECT_FALSE(SimBus::instance().isOpen(id));
}

// Only a failing purge is tolerated. A failing open or status query gives -1 and leaves no handle
// open on the device.
TEST_F(LinkTest, OpenFailsWhenTheDriverFailsAnyStepButPurge) {
    for (const char* faults : {"open", "status", "purge"}) {
        SimBus::instance().clear();
        int id = SimBus::instance().attach("Lumetra2 USB Test", faults);
        int expected = std::string(faults) == "purge" ? 0 : -1;
        EXPECT_EQ(link->openDevice("Lumetra2 USB Test"), expected) << faults;
        // A half-opened device is closed again.
        EXPECT_EQ(SimBus::instance().isOpen(id), expected == 0) << faults;
        link->closeDevice();
    }
}

// The command's bytes are written exactly, with no line end added. The first wait is 1000 ms
// before draining, and the simulated device's answer shows as "OK".
TEST_F(LinkTest, SendCommandTextWritesTheBytesWaitsAndShowsTheAnswer) {
    int id = openDevice();
    EXPECT_EQ(link->sendCommandText("status"), 0);
    EXPECT_EQ(rec.messages, (std::vector<Message>{{kindProgress, "Command sent."}, {kindData, "OK"}}));
    EXPECT_EQ(SimBus::instance().writes(id), (std::vector<std::vector<std::uint8_t>>{bytesOf("status")}));
    ASSERT_FALSE(sleeps.waits.empty());
    EXPECT_EQ(sleeps.waits.front(), 1000ms);
}

// write@2 fails the second write. Nothing open, that failed write and a detached device each give
// -1 with the same text, three in all.
TEST_F(LinkTest, SendCommandTextFailures) {
    int id = openDevice("write@2");
    link->closeDevice();
    EXPECT_EQ(link->sendCommandText("i"), -1);  // nothing open
    ASSERT_EQ(link->openDevice("Lumetra2 USB Test"), 0);
    EXPECT_EQ(link->sendCommandText("i"), 0);
    EXPECT_EQ(link->sendCommandText("i"), -1);
    SimBus::instance().detach(id);
    EXPECT_EQ(link->sendCommandText("i"), -1);
    EXPECT_EQ(rec.ofKind(kindError), (std::vector<Message>{{kindError, "Error sending command"},
                                                           {kindError, "Error sending command"},
                                                           {kindError, "Error sending command"}}));
}

// received() is replaced by each drain and keeps every byte, CRs and binary included, not just the
// shown lines.
TEST_F(LinkTest, ReceivedHoldsEveryByteOfTheLastDrain) {
    int id = openDevice();
    SimBus::instance().inject(id, bytesOf("first\rsecond\r"));
    link->drain();
    EXPECT_EQ(Bytes(link->received().begin(), link->received().end()), bytesOf("first\rsecond\r"));
    const Bytes binary = {0x01, '\r', 'x', 0x00, 'y'};
    SimBus::instance().inject(id, binary);
    link->drain();
    EXPECT_EQ(Bytes(link->received().begin(), link->received().end()), binary);
}

// Unlike openDevice, openHandle does not filter by name, so a Lumetra3 device opens. purge fails
// before a handle exists, and a second closeHandle gives invalidHandle.
TEST_F(LinkTest, WindowOperations) {
    int id = SimBus::instance().attach("Lumetra3 Anything");
    EXPECT_EQ(link->openHandle("missing"), usb::deviceNotFound);
    EXPECT_NE(link->purge(usb::purgeRx), usb::ok);
    EXPECT_EQ(link->openHandle("Lumetra3 Anything"), usb::ok);
    EXPECT_EQ(link->purge(usb::purgeRx), usb::ok);
    unsigned written = 0;
    const std::uint8_t bytes[] = {'A', 'B'};
    EXPECT_EQ(link->write(bytes, written), usb::ok);
    EXPECT_EQ(written, 2u);
    Drain d = link->drain();
    // drain returns the lines to its caller instead of reporting them.
    EXPECT_EQ(d.lines, (std::vector<std::string>{"OK"}));
    EXPECT_EQ(SimBus::instance().writes(id).back(), bytesOf("AB"));
    EXPECT_EQ(link->closeHandle(), usb::ok);
    EXPECT_EQ(link->closeHandle(), usb::invalidHandle);
    EXPECT_TRUE(rec.messages.empty()) << "the thin operations report nothing";
}

}  // namespace
}  // namespace flasher
