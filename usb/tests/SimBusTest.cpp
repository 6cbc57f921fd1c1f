/*
 * Tests the simulated bus, its fault-string parser and the firmware model it serves, reaching the
 * bus through the UsbDriver interface from makeDriver("sim") or makeSimDriver. SimBus is a
 * process-wide singleton, so devices, faults, model time and environment-derived settings carry
 * from one test to the next unless they are cleared. The fixture clears the bus before and after
 * each test, and the environment tests restore their variables and clear the bus themselves.
 * Time-based faults are checked in model time, where waits move the bus clock instead of sleeping.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/SystemInfo.h"
#include "platform/testing/TestSupport.h"
#include "usb/SimBus.h"
#include "usb/SimFirmware.h"

namespace usb {
namespace {

using sim::SimBus;
using Bytes = std::vector<std::uint8_t>;

// Byte and text conversions in both directions, so firmware replies can be compared as strings.
Bytes bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}
std::string textOf(const Bytes& b) {
    return {b.begin(), b.end()};
}

TEST(SimFaults, Syntax) {
    // Spaces around items are ignored, and a bare name such as "read" counts as read@1.
    auto f = sim::parseFaults(" open@2, write@5 ,read,status@3,purge,close,unplug@3,checksum-once,flood@1000");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->openFrom, 2u);
    EXPECT_EQ(f->writeFrom, 5u);
    EXPECT_EQ(f->readFrom, 1u);
    EXPECT_EQ(f->statusFrom, 3u);
    EXPECT_TRUE(f->purge);
    EXPECT_TRUE(f->close);
    EXPECT_EQ(f->unplugAt, 3u);
    // checksum-once yields 1 error; checksum-always yields -1 in the same field.
    EXPECT_EQ(f->checksumErrors, 1);
    EXPECT_EQ(f->floodBytes, 1000u);
    EXPECT_EQ(sim::parseFaults("checksum-always")->checksumErrors, -1);
    EXPECT_EQ(sim::parseFaults("flood")->floodBytes, sim::kDefaultFloodBytes);
    // An empty string is a valid, fault-free result, not a parse failure.
    EXPECT_TRUE(sim::parseFaults(""));

    // A second number after a colon is a failure count for write and status, milliseconds for
    // stall, and the chatter period; chatter@1000 with no period gets 20 ms.
    auto g = sim::parseFaults("write@2:3, status@4:1, partial@5, stall@6:300, chatter@1000, mute-after-flash");
    ASSERT_TRUE(g);
    EXPECT_EQ(std::pair(g->writeFrom, g->writeCount), std::pair(2u, 3u));
    EXPECT_EQ(std::pair(g->statusFrom, g->statusCount), std::pair(4u, 1u));
    EXPECT_EQ(g->partialAt, 5u);
    EXPECT_EQ(std::pair(g->stallAt, g->stallMs), std::pair(6u, 300u));
    EXPECT_EQ(std::pair(g->chatterBytes, g->chatterPeriodMs), std::pair(std::size_t{1000}, 20u));
    EXPECT_TRUE(g->muteAfterFlash);
    // A stall with no duration gives 0 ms, which is a stall for good.
    EXPECT_EQ(sim::parseFaults("stall@1")->stallMs, 0u) << "for good";
    EXPECT_EQ(sim::parseFaults("chatter@10:5")->chatterPeriodMs, 5u);
    EXPECT_TRUE(sim::parseFaults("timeouts")->timeouts);

    // Each of these is rejected and must also fill in the error text: misspelt names, zero, empty
    // or non-numeric values, a missing position where one is required, and a position or count
    // where none is allowed.
    for (const char* bad : {"wrte", "write@0", "write@x", "write@", "unplug", "purge@2", "checksum-once@1", "partial",
                            "stall", "write@1:0", "write@1:", "unplug@1:2", "chatter@5:x", "mute-after-flash@1"}) {
        std::string error;
        EXPECT_FALSE(sim::parseFaults(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    // attach reports an unparsable fault string as -1 instead of a device id.
    EXPECT_EQ(SimBus::instance().attach("x", "nonsense"), -1);
}

TEST(SimBusEnvironment, DevicesFromTheEnvironment) {
    SimBus& bus = SimBus::instance();
    auto descriptions = [&] {
        std::vector<std::string> out;
        bus.descriptions(100, out);
        return out;
    };
    // With the variable unset, the bus offers one default device; an empty value, further down,
    // gives none.
    platform::setEnvironmentVariable("LUMETRA_SIM_DEVICES", std::nullopt);
    bus.resetFromEnvironment();
    EXPECT_EQ(descriptions(), (std::vector<std::string>{"Lumetra2 USB Simulated"}));

    std::string many = "Lumetra2 A|Lumetra3 B|" + std::string(80, 'x');
    platform::setEnvironmentVariable("LUMETRA_SIM_DEVICES", many);
    platform::setEnvironmentVariable("LUMETRA_SIM_FAULTS", "open");
    bus.resetFromEnvironment();
    // Descriptions are split at '|' and cut to 63 characters, so the 80 x's come back as 63.
    EXPECT_EQ(descriptions(), (std::vector<std::string>{"Lumetra2 A", "Lumetra3 B", std::string(63, 'x')}));
    auto driver = makeDriver("sim");
    Handle h = kNoHandle;
    // "open" means open@1, and faults from the environment apply to every device, so the first
    // open fails.
    EXPECT_EQ(driver->openByDescription("Lumetra2 A", h), deviceNotOpened) << "faults apply to every device";

    platform::setEnvironmentVariable("LUMETRA_SIM_DEVICES", "");
    bus.resetFromEnvironment();
    EXPECT_TRUE(descriptions().empty());
    platform::setEnvironmentVariable("LUMETRA_SIM_DEVICES", std::nullopt);
    platform::setEnvironmentVariable("LUMETRA_SIM_FAULTS", std::nullopt);
    bus.clear();
}

// A program that holds the bus in its own process (behind the stand-in FTD2XX library) shows a test what it did.
TEST(SimBusEnvironment, JournalOfOpensWritesAndCloses) {
    // The journal records each successful open, write and close as one line, writing bytes as
    // lowercase two-digit hex separated by spaces.
    platform::testing::TempDir dir;
    std::string journal = (dir.path() / "journal.txt").string();
    platform::setEnvironmentVariable("LUMETRA_SIM_DEVICES", "Lumetra2 A|Lumetra2 B");
    platform::setEnvironmentVariable("LUMETRA_SIM_JOURNAL", journal);
    SimBus& bus = SimBus::instance();
    bus.resetFromEnvironment();
    auto driver = makeDriver("sim");
    Handle a = kNoHandle, b = kNoHandle;
    unsigned written = 0;
    ASSERT_EQ(driver->openByDescription("Lumetra2 B", b), ok);
    ASSERT_EQ(driver->openByDescription("Lumetra2 A", a), ok);
    EXPECT_EQ(driver->write(a, "i\x01\xff", 3, written), ok);
    EXPECT_EQ(driver->close(b), ok);
    EXPECT_EQ(driver->close(b), invalidHandle);  // not taken: not journalled
    std::ifstream in(journal, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    // Handle numbers are the bus's choice, so the expected text is built from the handles actually
    // returned.
    std::string hb = std::to_string(b), ha = std::to_string(a);
    EXPECT_EQ(text,
              "open " + hb + " Lumetra2 B\nopen " + ha + " Lumetra2 A\nwrite " + ha + " 69 01 ff\nclose " + hb + "\n");
    platform::setEnvironmentVariable("LUMETRA_SIM_JOURNAL", std::nullopt);
    platform::setEnvironmentVariable("LUMETRA_SIM_DEVICES", std::nullopt);
    bus.resetFromEnvironment();
    bus.clear();
}

// In console mode the model answers "i" with its version, a text line with "OK", and echoes binary
// commands; "Flash" switches to the boot loader, where "I" erases, packets follow, and 'F' plus a
// checksum byte ends the upload.
TEST(SimFirmwareModel, ConsoleAndBootLoaderInPieces) {
    SimFirmware fw;
    EXPECT_EQ(textOf(fw.receive(bytesOf("i"))), "Lumetra2 USB firmware 1.0\r");
    EXPECT_EQ(textOf(fw.receive(bytesOf("hello\r\n"))), "OK\r");
    EXPECT_EQ(fw.receive(Bytes{0x01, 'A', 0xFF}), (Bytes{0x01, 'A', 0xFF})) << "binary commands come back";
    EXPECT_EQ(textOf(fw.receive(bytesOf("Flash"))), "Boot loader ready\r");
    EXPECT_EQ(fw.mode(), SimFirmware::Mode::bootLoader);

    // A packet before the erase is refused.
    Bytes packet = {':', 0x00, 0x00};
    // A packet is 259 bytes: ':' , two header bytes and 256 data bytes.
    packet.resize(259, 0x10);
    EXPECT_EQ(textOf(fw.receive(packet)), "!Not erased\r");
    EXPECT_EQ(textOf(fw.receive(bytesOf("I"))), "Erased\r");
    // The same packet split across three writes.
    EXPECT_TRUE(fw.receive(std::span(packet).subspan(0, 1)).empty());
    EXPECT_TRUE(fw.receive(std::span(packet).subspan(1, 100)).empty());
    EXPECT_TRUE(fw.receive(std::span(packet).subspan(101)).empty());
    EXPECT_EQ(fw.packetsReceived(), 1);
    // 256 x 0x10 sums to 0x00.
    EXPECT_EQ(textOf(fw.receive(Bytes{'F', 0x01})), "!Checksum error\r");
    EXPECT_EQ(textOf(fw.receive(bytesOf("Flash"))), "Boot loader ready\r");
    EXPECT_EQ(textOf(fw.receive(bytesOf("I"))), "Erased\r");
    // After a checksum error the upload starts over with "Flash" and "I" before the packet is sent
    // again.
    EXPECT_TRUE(fw.receive(packet).empty());
    EXPECT_EQ(textOf(fw.receive(Bytes{'F', 0x00})), "Checksum OK\r");
    EXPECT_EQ(fw.mode(), SimFirmware::Mode::console);
    EXPECT_EQ(fw.acceptedImage(), Bytes(256, 0x10));
    EXPECT_EQ(fw.checksumErrorsSent(), 1);
    EXPECT_EQ(textOf(fw.receive(bytesOf("i"))), "Lumetra2 USB firmware 1.0 (image 256 bytes, checksum 0x00)\r");
}

class SimBusTest : public ::testing::Test {
protected:
    // Clearing on both sides keeps devices and faults from leaking between tests through the
    // singleton.
    void SetUp() override { SimBus::instance().clear(); }
    void TearDown() override { SimBus::instance().clear(); }
    std::unique_ptr<UsbDriver> driver = makeSimDriver();
};

TEST_F(SimBusTest, OutputArrivesInTransfersOf64KiB) {
    int id = SimBus::instance().attach("Lumetra2 T");
    Handle h = kNoHandle;
    ASSERT_EQ(driver->openByDescription("Lumetra2 T", h), ok);
    SimBus::instance().inject(id, Bytes(150000, 'a'));
    unsigned rx = 0, tx = 0, ev = 0;
    std::vector<unsigned> seen;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(driver->getStatus(h, rx, tx, ev), ok);
        seen.push_back(rx);
    }
    // Each status query moves at most 65536 bytes into the receive queue: 65536, 131072, then the
    // last 18928 bytes make 150000, after which the count stays.
    EXPECT_EQ(seen, (std::vector<unsigned>{65536, 131072, 150000, 150000}));
    Bytes buffer(200000);
    unsigned got = 0;
    EXPECT_EQ(driver->read(h, buffer.data(), 200000, got), ok);
    EXPECT_EQ(got, 150000u);
    EXPECT_EQ(driver->purge(h, purgeRx), ok);
}

TEST_F(SimBusTest, OneOwnerAndUnplugging) {
    int id = SimBus::instance().attach("Lumetra2 T");
    Handle a = kNoHandle, b = kNoHandle;
    ASSERT_EQ(driver->openByDescription("Lumetra2 T", a), ok);
    // A device has one owner: a second open fails and leaves the handle at kNoHandle.
    EXPECT_EQ(driver->openByDescription("Lumetra2 T", b), deviceNotOpened);
    EXPECT_EQ(b, kNoHandle);
    EXPECT_EQ(driver->openByDescription("Lumetra2 U", b), deviceNotFound);

    // After detach the list is empty and the old handle fails with ioError, yet closing it still
    // succeeds once.
    SimBus::instance().detach(id);
    unsigned n = 9, rx = 0, tx = 0, ev = 0, done = 0;
    EXPECT_EQ(driver->createDeviceInfoList(n), ok);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(driver->getStatus(a, rx, tx, ev), ioError);
    EXPECT_EQ(driver->write(a, "x", 1, done), ioError);
    EXPECT_EQ(driver->close(a), ok);
    EXPECT_EQ(driver->close(a), invalidHandle);
    EXPECT_EQ(driver->write(kNoHandle, "x", 1, done), invalidHandle);
}

// Faults that take time, in model time: nothing here waits for real.
TEST_F(SimBusTest, StallPartialWriteAndChatterInModelTime) {
    using namespace std::chrono_literals;
    SimBus& bus = SimBus::instance();
    bus.useModelTime(true);
    // partial@1 cuts the first write short; stall@3:1000 holds the third write.
    int id = bus.attach("Lumetra2 T", "partial@1, stall@3:1000");
    Handle h = kNoHandle;
    ASSERT_EQ(driver->openByDescription("Lumetra2 T", h), ok);
    ASSERT_EQ(driver->setTimeouts(h, 200, 500), ok);
    // The second time-out is the write time-out, as the 500 ms spent on the cut write shows.
    EXPECT_EQ(bus.timeouts(id), std::pair(200u, 500u));
    auto start = bus.now();
    unsigned done = 0, rx = 0, tx = 0, ev = 0;
    // Half of "Flash" goes out, after the write time-out.
    EXPECT_EQ(driver->write(h, "Flash", 5, done), ioError);
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(bus.writes(id), (std::vector<Bytes>{bytesOf("Fl")}));
    EXPECT_EQ(bus.now() - start, 500ms);
    EXPECT_EQ(driver->write(h, "i", 1, done), ok);
    // The stall: nothing is taken or answered until 1,000 ms of bus time have passed.
    EXPECT_EQ(driver->write(h, "i", 1, done), ioError);
    EXPECT_EQ(done, 0u);
    // The stalled write takes nothing and gives up after a further 500 ms write time-out, at 1000
    // ms.
    EXPECT_EQ(bus.now() - start, 1000ms);
    EXPECT_EQ(driver->getStatus(h, rx, tx, ev), ok);
    EXPECT_EQ(rx, 0u) << "the answer to the first i waits";
    bus.advance(1000ms);
    EXPECT_EQ(driver->getStatus(h, rx, tx, ev), ok);
    EXPECT_EQ(rx, 3u + 26u) << "\"OK\" to \"Fl\", then the version";
    EXPECT_EQ(driver->write(h, "i", 1, done), ok);
    EXPECT_EQ(bus.untimedWaits(id), 0);
    // The six calls are four writes and two status queries; index counts calls of one kind from 1,
    // so the last write is write 4.
    auto calls = bus.calls(id);
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[3].kind, sim::BusCall::status);
    EXPECT_EQ(calls[5].index, 4u);
    driver->close(h);

    // A stall for good on a handle without time-outs: each wait is counted, not sat out.
    id = bus.attach("Lumetra2 S", "stall@1, chatter@100:20");
    ASSERT_EQ(driver->openByDescription("Lumetra2 S", h), ok);
    EXPECT_EQ(driver->write(h, "i", 1, done), ioError);
    EXPECT_EQ(driver->write(h, "i", 1, done), ioError);
    EXPECT_EQ(bus.untimedWaits(id), 2);
    // Replacing the faults drops the stall; 50 ms then holds two full 20 ms periods of 100 bytes
    // each.
    bus.setFaults(id, "chatter@100:20");
    bus.advance(50ms);
    EXPECT_EQ(driver->getStatus(h, rx, tx, ev), ok);
    EXPECT_EQ(rx, 200u) << "two periods of chatter";
    Bytes buffer(200);
    ASSERT_EQ(driver->read(h, buffer.data(), 200, done), ok);
    EXPECT_EQ(textOf(Bytes(buffer.begin(), buffer.begin() + 17)), "CHATTER 00000000\r");
    // Model time is part of the singleton's state, so it is switched back off for later tests.
    bus.useModelTime(false);
}

TEST(SimFirmwareModel, MuteAfterFlash) {
    SimFirmwareOptions options;
    options.muteAfterFlash = true;
    SimFirmware fw(options);
    EXPECT_FALSE(fw.receive(bytesOf("i")).empty());
    fw.receive(bytesOf("Flash"));
    fw.receive(bytesOf("I"));
    Bytes packet = {':', 0x00, 0x00};
    // 256 bytes of 0x01 sum to 0x100, so the checksum byte 0x00 is correct and the flash succeeds
    // before the model goes mute.
    packet.resize(259, 0x01);
    fw.receive(packet);
    EXPECT_EQ(textOf(fw.receive(Bytes{'F', 0x00})), "Checksum OK\r");
    EXPECT_TRUE(fw.receive(bytesOf("i")).empty());
}

TEST_F(SimBusTest, UnknownBackendSeesNothing) {
    // An unknown backend name still yields a driver; it reports no devices and refuses opens,
    // resetting the outputs given in.
    auto none = makeDriver("usb-over-carrier-pigeon");
    unsigned n = 5;
    EXPECT_NE(none->createDeviceInfoList(n), ok);
    EXPECT_EQ(n, 0u);
    Handle h = 7;
    EXPECT_NE(none->openByDescription("Lumetra2 USB Simulated", h), ok);
    EXPECT_EQ(h, kNoHandle);
}

}  // namespace
}  // namespace usb
