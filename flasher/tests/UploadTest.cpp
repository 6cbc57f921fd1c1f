/*
 * Tests the firmware upload path against a simulated USB bus and a scripted driver: packet layout,
 * checksum, reported messages, waits, error codes, checksum retries and the window-driven burner
 * sequence. Each UploadTest case starts from a cleared SimBus singleton, a fresh sim driver and a
 * Link that reports into a Recorder and sleeps into a SleepLog, so waits are only recorded. A test
 * attaches a named device, optionally with a fault spec, opens it, runs uploadImage, flashFirmware
 * or burnFirmware, and then checks the bus's recorded writes, the accepted image and the messages.
 * The UploadReply test skips the bus and feeds chosen replies to the 'F' command through
 * ScriptedDriver.
 */
#include <gtest/gtest.h>

#include <deque>

#include "Support.h"
#include "flasher/Upload.h"
#include "platform/SystemInfo.h"
#include "usb/SimBus.h"

namespace flasher {
namespace {

using namespace std::chrono_literals;
using test::Message;
using usb::sim::SimBus;
using Bytes = std::vector<std::uint8_t>;

// Copies each character into one byte, so text commands can be compared directly with the recorded
// writes.
Bytes bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

class UploadTest : public ::testing::Test {
protected:
    // The bus is a process-wide singleton, so it is cleared first to keep devices and writes from
    // earlier tests out; the driver must exist before the Link, which is built on it.
    void SetUp() override {
        SimBus::instance().clear();
        driver = usb::makeSimDriver();
        link = std::make_unique<Link>(*driver, rec.sink(), sleeps.sleeper());
    }
    // Cleared again so no device attached here reaches the next test.
    void TearDown() override { SimBus::instance().clear(); }

    // Uses EXPECT rather than ASSERT, so a failed open is recorded but the test goes on; the
    // messages of opening are dropped so checks see only what the step under test reported, and
    // the returned id selects this device's writes.
    int attachAndOpen(const std::string& faults = {}) {
        int id = SimBus::instance().attach("Lumetra2 USB Test", faults);
        EXPECT_EQ(link->openDevice("Lumetra2 USB Test"), 0);
        rec.messages.clear();
        return id;
    }
    // Every call writes the same fw.hex, replacing the previous content, and returns its path.
    std::string hexFile(const std::string& text) { return dir.file("fw.hex", text); }

    test::TempDir dir;
    test::Recorder rec;
    test::SleepLog sleeps;
    std::unique_ptr<usb::UsbDriver> driver;
    // Declared after driver, so the Link is destroyed before the driver it uses.
    std::unique_ptr<Link> link;
};

// Packets on the wire for images of a given highest address: count, start addresses and padding.
TEST_F(UploadTest, PacketGeometry) {
    // Each packet carries 256 data bytes, so the count is highest / 256 + 1: 0xFF gives 1, 0x100
    // gives 2, 0xFFFF gives 256.
    struct Case {
        int highest;
        int packets;
    };
    for (Case c : {Case{0, 1}, Case{0xFF, 1}, Case{0x100, 2}, Case{0xFFFF, 256}}) {
        // Each case starts from an empty bus, so writes(id) holds only this case's traffic.
        SimBus::instance().clear();
        int id = attachAndOpen();
        auto image = std::make_unique<FirmwareImage>();
        // A pattern that changes with the address, so a shifted or misplaced byte shows up in the
        // comparison below.
        for (int a = 0; a <= c.highest; ++a) image->bytes[a] = static_cast<std::uint8_t>(a * 7 + 1);
        for (int a = c.highest + 1; a < int(kImageSize); ++a) image->bytes[a] = 0x55;  // beyond: never sent
        image->highestAddress = c.highest;

        ASSERT_EQ(uploadImage(*link, *image), 0) << c.highest;
        auto writes = SimBus::instance().writes(id);
        // uploadImage alone sends no version query, so the 'F' write is the last.
        ASSERT_EQ(writes.size(), 2u + c.packets + 1) << c.highest;  // "Flash", 'I', packets, 'F'
        EXPECT_EQ(writes[0], bytesOf("Flash"));
        EXPECT_EQ(writes[1], bytesOf("I"));
        for (int p = 0; p < c.packets; ++p) {
            const Bytes& packet = writes[2 + p];
            ASSERT_EQ(packet.size(), kPacketSize);
            EXPECT_EQ(packet[0], ':');
            // Bytes 1 and 2 hold the packet's start address high byte first: packet 1 carries
            // 0x01, 0x00, which is 256.
            EXPECT_EQ(packet[1] * 256 + packet[2], p * 256);
            for (int i = 0; i < 256; ++i) {
                int a = p * 256 + i;
                // Addresses past highestAddress inside the last packet are sent as zero, not as
                // the 0x55 stored there.
                std::uint8_t expected = a <= c.highest ? image->bytes[a] : 0;
                ASSERT_EQ(packet[3 + i], expected) << "packet " << p << " byte " << i;
            }
        }
        // The device accepts whole packets, so a one-byte image still yields 256 accepted bytes.
        EXPECT_EQ(SimBus::instance().acceptedImage(id).size(), std::size_t(c.packets) * 256);
        link->closeDevice();
    }
}

// The sum runs only up to highestAddress and keeps its low byte: 0x80 + 0x80 = 0x100 gives 0x00, 3
// * 0xFF = 0x2FD gives 0xFD, 1 + 2 gives 0x03.
TEST_F(UploadTest, ChecksumIsTheLowByteOfTheImageSum) {
    struct Case {
        Bytes data;
        std::uint8_t sum;
    };
    for (const Case& c : {Case{{0x80, 0x80}, 0x00}, Case{{0xFF, 0xFF, 0xFF}, 0xFD}, Case{{0x01, 0, 0, 0x02}, 0x03}}) {
        SimBus::instance().clear();
        int id = attachAndOpen();
        auto image = std::make_unique<FirmwareImage>();
        std::copy(c.data.begin(), c.data.end(), image->bytes.begin());
        image->highestAddress = static_cast<int>(c.data.size()) - 1;
        EXPECT_EQ(imageChecksum(*image), c.sum);
        ASSERT_EQ(uploadImage(*link, *image), 0);
        // The final write is 'F' followed by the checksum byte.
        EXPECT_EQ(SimBus::instance().writes(id).back(), (Bytes{'F', c.sum}));
        link->closeDevice();
    }
}

TEST_F(UploadTest, ReportSequenceOfASmallFlash) {
    int id = attachAndOpen();
    // Data at 0x0000 and 0x0100: two packets, a gap of zeros between.
    std::string path = hexFile(test::hexRecord(0, {0x11, 0x22}) + test::hexRecord(0x100, {0x33}) + ":00000001FF\n");

    ASSERT_EQ(flashFirmware(*link, path), 0);

    const std::string version = "Lumetra2 USB firmware 1.0 (image 512 bytes, checksum 0x66)";
    EXPECT_EQ(rec.messages, (std::vector<Message>{
                                {1, "Image created."},
                                {1, "Initiating boot loader."},
                                {0, "Boot loader ready"},
                                {1, "Erasing current firmware..."},
                                {0, "Erased"},
                                {1, "Firmware Erased."},
                                {1, "Firmware upload: \r Packet = 1 "},
                                {1, "Packed transmitted."},
                                {1, "Firmware upload: \r Packet = 2 "},
                                {1, "Packed transmitted."},
                                {1, "Image transmited OK."},
                                {0, "Checksum OK"},
                                {1, "Firmware upload finished."},
                                {1, "Flush finished, new firmware started."},
                                {1, "Firmware version asked."},
                                {0, version},
                                {1, "Firmware version asked."},
                                {0, version},
                            }));
    auto writes = SimBus::instance().writes(id);
    // "Flash", "I", two packets, 'F' and two version queries 'i'.
    ASSERT_EQ(writes.size(), 7u);
    EXPECT_EQ(writes[4], (Bytes{'F', 0x66}));
    EXPECT_EQ(writes[5], bytesOf("i"));
    EXPECT_EQ(writes[6], bytesOf("i"));
    // The prescribed waits: 1,000 ms after 'F' and after each version query; everything else is drain polling.
    EXPECT_EQ(sleeps.count(1000ms), 3);
    // Every wait that is not one of the three 1,000 ms waits must be exactly 10 ms; no other
    // duration may appear.
    EXPECT_EQ(sleeps.count(10ms), int(sleeps.waits.size()) - 3);
}

TEST_F(UploadTest, FullImageEndToEndThroughTheFlashDump) {
    Bytes bytes(kImageSize);
    std::uint32_t x = 99;
    // A fixed seed makes the pseudo-random image the same on every run, so a failure can be
    // reproduced.
    for (auto& b : bytes) b = static_cast<std::uint8_t>((x = x * 1664525 + 1013904223) >> 24);
    std::string path = hexFile(test::hexFileOf(bytes));
    std::string dump = (dir.path() / "accepted.bin").string();

    // The bus builds its devices and its dump path from these variables; they are unset right
    // after the reset so no other test inherits them.
    platform::setEnvironmentVariable("LUMETRA_SIM_DEVICES", "Lumetra2 USB Dumped|Other");
    platform::setEnvironmentVariable("LUMETRA_SIM_FLASH_DUMP", dump);
    SimBus::instance().resetFromEnvironment();
    platform::setEnvironmentVariable("LUMETRA_SIM_DEVICES", std::nullopt);
    platform::setEnvironmentVariable("LUMETRA_SIM_FLASH_DUMP", std::nullopt);

    // Of the two entries in the variable, only the one named "Lumetra2 USB Dumped" is listed.
    ASSERT_EQ(link->listDevices(), (std::vector<std::string>{"Lumetra2 USB Dumped"}));
    ASSERT_EQ(link->openDevice("Lumetra2 USB Dumped"), 0);
    ASSERT_EQ(flashFirmware(*link, path), 0);
    std::ifstream in(dump, std::ios::binary);
    Bytes dumped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The dump that the simulated device writes must equal the file's bytes exactly, so reading,
    // padding and sending lose nothing.
    EXPECT_TRUE(dumped == bytes) << "dump of " << dumped.size() << " bytes differs from the file's image";
    auto progress = rec.ofKind(kindProgress);
    auto packets = std::count_if(progress.begin(), progress.end(),
                                 [](const Message& m) { return m.text.starts_with("Firmware upload: \r Packet = "); });
    // A full image takes 256 packets, and the last progress message carries the number 256.
    EXPECT_EQ(packets, 256);
    EXPECT_NE(std::find(progress.begin(), progress.end(), Message{kindProgress, "Firmware upload: \r Packet = 256 "}),
              progress.end());
}

TEST_F(UploadTest, OneChecksumErrorRepeatsThePass) {
    // "checksum-once" makes the first 'F' verdict an error, so the whole pass from "Flash" runs a
    // second time and succeeds.
    int id = attachAndOpen("checksum-once");
    ASSERT_EQ(flashFirmware(*link, hexFile(test::hexFileOf({1, 2, 3}))), 0);
    EXPECT_EQ(rec.ofKind(kindError), (std::vector<Message>{{kindError, "Checksum error !"}}));
    auto writes = SimBus::instance().writes(id);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), bytesOf("Flash")), 2);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), bytesOf("I")), 2);
    // Only the accepted pass counts: a three-byte file yields one 256-byte packet.
    EXPECT_EQ(SimBus::instance().acceptedImage(id).size(), 256u);
}

TEST_F(UploadTest, TwoChecksumErrorsGiveMinus13) {
    // With every verdict an error, the second failed pass ends the flash with flashChecksumFailed
    // and nothing is accepted.
    int id = attachAndOpen("checksum-always");
    EXPECT_EQ(flashFirmware(*link, hexFile(test::hexFileOf({1, 2, 3}))), flashChecksumFailed);
    EXPECT_EQ(rec.ofKind(kindError),
              (std::vector<Message>{{kindError, "Checksum error !"}, {kindError, "Checksum error !"}}));
    auto writes = SimBus::instance().writes(id);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), bytesOf("Flash")), 2);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), bytesOf("i")), 0) << "no version query after a failure";
    EXPECT_TRUE(SimBus::instance().acceptedImage(id).empty());
}

// Each write step has its own code, from -9 for "Flash" to -13 for either version query;
// unplugging during the packet write gives the same code as a failed packet write.
TEST_F(UploadTest, WriteFailureAtEveryStep) {
    struct Case {
        const char* faults;
        int code;
        const char* text;
    };
    // A one-packet image: writes are "Flash", 'I', packet, 'F', 'i', 'i'.
    for (const Case& c :
         {Case{"write@1", -9, "Error sending 'Flash' command (Jump to loader)"},
          Case{"write@2", -10, "Error sending I command (Erase)"},
          Case{"write@3", -11, "Error - Cant send data packet to FTDI"},
          Case{"unplug@3", -11, "Error - Cant send data packet to FTDI"},
          Case{"write@4", -12, "Error sending F command with checksum"},
          Case{"write@5", -13, "Error sending i command"}, Case{"write@6", -13, "Error sending i command"}}) {
        SimBus::instance().clear();
        // The fixture's Recorder outlives each case, so its messages are cleared before the next
        // one.
        rec.messages.clear();
        attachAndOpen(c.faults);
        EXPECT_EQ(flashFirmware(*link, hexFile(test::hexFileOf({9}))), c.code) << c.faults;
        EXPECT_EQ(rec.ofKind(kindError), (std::vector<Message>{{kindError, c.text}})) << c.faults;
        // flashFirmware stops at the first error, so nothing is reported after it.
        EXPECT_EQ(rec.messages.back(), (Message{kindError, c.text})) << c.faults << ": the error ends the procedure";
        link->closeDevice();
    }
}

TEST_F(UploadTest, NothingOpenOrBadFileSendsNothing) {
    int id = SimBus::instance().attach("Lumetra2 USB Test");
    // The second record holds a character that is not a hex digit, which makes the file bad data.
    std::string bad = hexFile(":0100000041FF\n:01000100G1FF\n");
    EXPECT_EQ(flashFirmware(*link, bad), -1) << "no device: the file is not read";
    EXPECT_TRUE(rec.messages.empty());

    ASSERT_EQ(link->openDevice("Lumetra2 USB Test"), 0);
    rec.messages.clear();
    // With a device open the file is parsed and rejected with -6 before anything is sent.
    EXPECT_EQ(flashFirmware(*link, bad), -6);
    EXPECT_EQ(rec.messages, (std::vector<Message>{{kindError, "Bad file format (bad data)."}}));
    // A missing file returns -1, the same code as having no device open.
    EXPECT_EQ(flashFirmware(*link, (dir.path() / "missing.hex").string()), -1);
    // Neither the bad nor the missing file caused a single write.
    EXPECT_TRUE(SimBus::instance().writes(id).empty());
}

// A driver whose device answers 'F' with a chosen reply, for the checksum-error text rules.
class ScriptedDriver final : public usb::UsbDriver {
public:
    // One reply is taken from the front for each 'F' command; once the queue is empty, 'F' gets no
    // reply at all.
    std::deque<Bytes> checksumReplies;
    // Counts the 'F' commands, one per checksum pass.
    int passes = 0;

    usb::Status createDeviceInfoList(unsigned& n) override { return (n = 1, usb::ok); }
    usb::Status getDeviceDescription(unsigned, std::string& d) override { return (d = "Lumetra2 S", usb::ok); }
    usb::Status listDeviceCount(unsigned& n) override { return (n = 1, usb::ok); }
    usb::Status listDescriptions(unsigned, std::vector<std::string>& d) override {
        return (d = {"Lumetra2 S"}, usb::ok);
    }
    usb::Status openByDescription(std::string_view, usb::Handle& h) override { return (h = 1, usb::ok); }
    usb::Status close(usb::Handle) override { return usb::ok; }
    usb::Status purge(usb::Handle, unsigned) override { return usb::ok; }
    usb::Status setTimeouts(usb::Handle, unsigned, unsigned) override { return usb::ok; }
    // rx reports how many reply bytes wait, so the Link's polling sees exactly the queued reply.
    usb::Status getStatus(usb::Handle, unsigned& rx, unsigned& tx, unsigned& ev) override {
        rx = static_cast<unsigned>(queue_.size());
        tx = ev = 0;
        return usb::ok;
    }
    // Hands out at most size bytes and removes them, so a later read continues where this one
    // stopped.
    usb::Status read(usb::Handle, void* buffer, unsigned size, unsigned& got) override {
        got = std::min<unsigned>(size, static_cast<unsigned>(queue_.size()));
        std::copy_n(queue_.begin(), got, static_cast<std::uint8_t*>(buffer));
        queue_.erase(queue_.begin(), queue_.begin() + got);
        return usb::ok;
    }
    // Every write reports all its bytes done; only a two-byte write starting with 'F' queues a
    // reply, so every other command gets no answer.
    usb::Status write(usb::Handle, const void* data, unsigned size, unsigned& done) override {
        done = size;
        auto* b = static_cast<const std::uint8_t*>(data);
        if (size == 2 && b[0] == 'F') {
            ++passes;
            Bytes reply = checksumReplies.empty() ? Bytes{} : checksumReplies.front();
            if (!checksumReplies.empty()) checksumReplies.pop_front();
            queue_.insert(queue_.end(), reply.begin(), reply.end());
        }
        return usb::ok;
    }

private:
    Bytes queue_;
};

// The verdict is read from everything the boot loader's answer brought, whatever surrounds the error text.
TEST(UploadReply, ChecksumErrorCountsAnywhereInTheReply) {
    struct Case {
        const char* name;
        Bytes reply;
        bool error;
    };
    auto with = [](Bytes head, std::string_view tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // An error is found when "!Checksum error" appears anywhere, even after a CR, without a CR, or
    // after a zero byte; split by a CR or lacking the '!', it is not.
    for (const Case& c : {Case{"text first line", bytesOf("!Checksum error\r"), true},
                          Case{"inside first line", bytesOf("xx!Checksum error yy\rmore\r"), true},
                          Case{"later line only", bytesOf("OK\r!Checksum error\r"), true},
                          Case{"without CR", bytesOf("!Checksum error"), true},
                          Case{"binary before a zero", with({0x01}, "!Checksum error\r"), true},
                          Case{"binary after a zero", with({0x00}, "!Checksum error\r"), true},
                          Case{"no error", bytesOf("OK\r!Checksum\rerror\r"), false},
                          Case{"binary, no error", with({0x00, 0x01}, "Checksum error\r"), false}}) {
        ScriptedDriver driver;
        // The same reply is queued twice because an error verdict repeats the pass; an error case
        // thus fails both passes and gives flashChecksumFailed.
        driver.checksumReplies = {c.reply, c.reply};
        test::Recorder rec;
        test::SleepLog sleeps;
        Link link(driver, rec.sink(), sleeps.sleeper());
        ASSERT_EQ(link.openDevice("Lumetra2 S"), 0);
        auto image = std::make_unique<FirmwareImage>();
        EXPECT_EQ(uploadImage(link, *image), c.error ? flashChecksumFailed : 0) << c.name;
        // On an error the checksum message must be the last one reported; otherwise it must not
        // be.
        EXPECT_EQ(rec.messages.back() == (Message{kindError, "Checksum error !"}), c.error) << c.name;
    }
}

// Logs the five BurnerSteps callables in member order as "box:", "set:", "add:", "receive" and
// "events", so a test can compare the whole call sequence as strings.
struct BurnerLog {
    std::vector<std::string> events;
    BurnerSteps steps() {
        return {[this](const std::string& t) { events.push_back("box:" + t); },
                [this](const std::string& t) { events.push_back("set:" + t); },
                [this](const std::string& t) { events.push_back("add:" + t); }, [this] { events.push_back("receive"); },
                [this] { events.push_back("events"); }};
    }
};

TEST_F(UploadTest, WindowSequence) {
    int id = attachAndOpen();
    BurnerLog log;
    // Two data records and the end record make "3 rows read"; the highest address 0x100 gives two
    // packets.
    std::string path = hexFile(test::hexRecord(0, {5}) + test::hexRecord(0x100, {6}) + ":00000001FF\n");
    EXPECT_EQ(burnFirmware(*link, path, log.steps()), 0);
    EXPECT_EQ(
        log.events,
        (std::vector<std::string>{
            "set:Image created - 3 rows read", "set:Initiating boot-loader.", "receive", "events",
            "add:\rErasing current firmware.", "receive", "events", "set:Firmware upload: \rPacket = 1", "receive",
            "events", "set:Firmware upload: \rPacket = 2", "receive", "events", "set:Image transmited OK - 2 packets",
            "receive", "add:\rFirmware upload finished.", "events", "add:\rFirmware version asked.", "receive"}));
    auto writes = SimBus::instance().writes(id);
    // "Flash", "I", two packets, 'F' with 5 + 6 = 11, then a single 'i'.
    ASSERT_EQ(writes.size(), 6u);  // one version query
    EXPECT_EQ(writes[4], (Bytes{'F', 11}));
    EXPECT_TRUE(sleeps.waits.empty()) << "the window sequence never waits";
    EXPECT_TRUE(rec.messages.empty()) << "the window sequence reports through its steps only";
}

TEST_F(UploadTest, WindowSequenceGoesOnAfterStepFailuresAndStopsAtAPacket) {
    // The log below shows the "Flash", "I" and packet writes all failing: each failed step reports
    // a box and the sequence goes on, but a failed packet stops it with flashPacketFailed.
    attachAndOpen("write@1");
    BurnerLog failing;
    EXPECT_EQ(burnFirmware(*link, hexFile(test::hexFileOf({1})), failing.steps()), flashPacketFailed);
    EXPECT_EQ(failing.events, (std::vector<std::string>{"set:Image created - 2 rows read",
                                                        "box:Error sending 'Flash' command (Jump to loader)", "receive",
                                                        "events", "box:Error sending I command (Erase)", "receive",
                                                        "events", "box:Error - Cant send data packet to FTDI"}));
    link->closeDevice();

    SimBus::instance().clear();
    // Writes are "Flash", "I", packet 1, packet 2, so the fourth write is the second packet of a
    // 300-byte image.
    attachAndOpen("write@4");  // the second packet
    BurnerLog packet;
    EXPECT_EQ(burnFirmware(*link, hexFile(test::hexFileOf(Bytes(300, 1))), packet.steps()), flashPacketFailed);
    ASSERT_GE(packet.events.size(), 2u);
    EXPECT_EQ(packet.events.back(), "box:Error - Cant send data packet to FTDI");
    auto lastStatus = std::find_if(packet.events.rbegin(), packet.events.rend(),
                                   [](const std::string& e) { return e.starts_with("set:"); });
    // The last status line names packet 1, so no status for packet 2 appears once its write fails.
    EXPECT_EQ(*lastStatus, "set:Firmware upload: \rPacket = 1");

    BurnerLog bad;
    // A file error reports one box and nothing else, even with the device still open.
    EXPECT_EQ(burnFirmware(*link, hexFile("\n"), bad.steps()), hexMissingColon);
    EXPECT_EQ(bad.events, (std::vector<std::string>{"box:Bad file format (missing ':')."}));
    BurnerLog missing;
    EXPECT_EQ(burnFirmware(*link, (dir.path() / "none.hex").string(), missing.steps()), hexCannotOpen);
    EXPECT_EQ(missing.events, (std::vector<std::string>{"box:Error - cant open file"}));
}

}  // namespace
}  // namespace flasher
