// What a flash and the link do when the device misbehaves: a device whose answers cannot be read or that falls
// silent after the upload, a write cut short, a device that never stops sending.
#include <gtest/gtest.h>

#include <algorithm>

#include "Support.h"
#include "SweepSupport.h"
#include "flasher/Upload.h"
#include "usb/SimBus.h"

namespace flasher {
namespace {

using namespace std::chrono_literals;
using test::Message;
using usb::sim::SimBus;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kDevice = "Lumetra2 USB Faults";

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimBus::instance().clear();
        link = std::make_unique<Link>(*driver, rec.sink(), time.sleeper());
    }
    void TearDown() override {
        link.reset();
        SimBus::instance().clear();
    }
    int attachAndOpen(const std::string& faults, const std::string& description = kDevice) {
        int id = SimBus::instance().attach(description, faults);
        EXPECT_EQ(link->openDevice(description), 0);
        rec.messages.clear();
        return id;
    }
    bool said(const std::string& text) const {
        return std::any_of(rec.messages.begin(), rec.messages.end(), [&](const Message& m) { return m.text == text; });
    }

    test::TempDir dir;
    test::Recorder rec;
    test::ModelTime time;
    std::unique_ptr<usb::UsbDriver> driver = usb::makeSimDriver();
    std::unique_ptr<Link> link;
};

// Success means the device answered: an upload whose verdict could not be read, or a new firmware that never
// answers its version queries, is a failure with its own message, and "Firmware upload finished." is not said
// without the boot loader's answer.
TEST_F(FaultTest, AFlashSucceedsOnlyWhenTheDeviceAnswered) {
    struct Case {
        const char* faults;
        int code;
        const char* text;
        bool finished;  // "Firmware upload finished." said before the error
    };
    // Three packets: the status queries from the 30th on fall in the drain of the answer to 'F'.
    for (const Case& c :
         {Case{"status@30, checksum-always", flashNoVerdict, "Error - Cant read boot loader answer to F command",
               false},
          Case{"read@3, checksum-always", flashNoVerdict, "Error - Cant read boot loader answer to F command", false},
          Case{"read@4", flashSilent, "Error - new firmware does not answer to i command", true},
          Case{"mute-after-flash", flashSilent, "Error - new firmware does not answer to i command", true},
          // An interface that keeps sending: the error text is found among its lines, its lines are no answer to
          // the version queries, and a drain that could not take everything gives no verdict.
          Case{"chatter@8000, checksum-always", flashChecksumFailed, "Checksum error !", false},
          Case{"chatter@100, mute-after-flash", flashSilent, "Error - new firmware does not answer to i command", true},
          Case{"chatter@12000", flashNoVerdict, "Error - Cant read boot loader answer to F command", false}}) {
        SimBus::instance().clear();
        attachAndOpen(c.faults);
        EXPECT_EQ(flashFirmware(*link, dir.file("fw.hex", test::hexFileOf(Bytes(600, 3)))), c.code) << c.faults;
        EXPECT_EQ(rec.messages.back(), (Message{kindError, c.text})) << c.faults;
        EXPECT_EQ(said("Firmware upload finished."), c.finished) << c.faults;
        link->closeDevice();
    }
}

// The window's sequence: a checksum error and an unreadable answer to 'F' each show a box, and the status display
// does not say "Firmware upload finished.".
TEST_F(FaultTest, TheWindowShowsWhatTheBootLoaderAnswered) {
    struct Case {
        const char* faults;
        int code;
        std::vector<std::string> boxes;
    };
    for (const Case& c : {Case{"checksum-always", flashChecksumFailed, {"Checksum error !"}},
                          Case{"chatter@8000, checksum-always", flashChecksumFailed, {"Checksum error !"}},
                          Case{"status@20", flashNoVerdict, {"Error - Cant read boot loader answer to F command"}},
                          Case{"", 0, {}}, Case{"chatter@100", 0, {}}}) {
        SimBus::instance().clear();
        attachAndOpen(c.faults);
        std::vector<std::string> boxes, statuses;
        BurnerSteps steps;
        steps.errorBox = [&](const std::string& text) { boxes.push_back(text); };
        steps.setStatus = [&](const std::string& text) { statuses.push_back(text); };
        steps.appendStatus = [&](const std::string& text) { statuses.push_back(text); };
        steps.receive = [&] { link->drain(); };
        EXPECT_EQ(burnFirmware(*link, dir.file("fw.hex", test::hexFileOf({1, 2, 3})), steps), c.code) << c.faults;
        EXPECT_EQ(boxes, c.boxes) << c.faults;
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "\rFirmware upload finished."), c.boxes.empty())
            << c.faults;
        link->closeDevice();
    }
}

// A write cut short leaves the device waiting for the rest: the link makes it good with zero bytes before the
// next write, or refuses to write while it cannot.
TEST_F(FaultTest, AWriteCutShortIsMadeGoodBeforeTheNextWrite) {
    int id = attachAndOpen("partial@3");  // half of the only packet
    std::string path = dir.file("fw.hex", test::hexFileOf(Bytes(200, 7)));
    EXPECT_EQ(flashFirmware(*link, path), flashPacketFailed);
    EXPECT_EQ(link->owedBytes(), 259u - 129u);

    SimBus::instance().setFaults(id, "stall@4");  // the device stops reading
    rec.messages.clear();
    EXPECT_EQ(link->sendCommandText("i"), -1);
    EXPECT_EQ(
        rec.messages,
        (std::vector<Message>{
            {kindError, "Error - device out of step after an interrupted write. Close and open the device again."},
            {kindError, "Error sending command"}}));

    SimBus::instance().setFaults(id, "");
    link->closeDevice();
    ASSERT_EQ(link->openDevice(kDevice), 0);
    rec.messages.clear();
    EXPECT_EQ(flashFirmware(*link, path), 0);
    EXPECT_EQ(rec.messages.at(1), (Message{kindProgress, "Resynchronised after an interrupted write."}));
    EXPECT_TRUE(rec.ofKind(kindError).empty()) << "in step: the first pass is taken";
    Bytes image(200, 7);
    image.resize(256, 0);
    EXPECT_EQ(SimBus::instance().acceptedImage(id), image);
    auto writes = SimBus::instance().writes(id);
    EXPECT_EQ(writes[3], Bytes(130, 0)) << "the rest of the cut packet, as zeros";

    // Another device owes nothing.
    EXPECT_EQ(flashFirmware(*link, path), 0);
    SimBus::instance().setFaults(id, "partial@1");
    link->closeDevice();
    ASSERT_EQ(link->openDevice(kDevice), 0);
    EXPECT_EQ(link->sendCommandText("Flash"), -1);
    EXPECT_EQ(link->owedBytes(), 3u);
    attachAndOpen("", "Lumetra2 USB Other");
    EXPECT_EQ(link->owedBytes(), 0u);
}

// A device that keeps sending (1,000 bytes every 20 ms) holds one drain for at most kDrainTimeLimit; the rest waits
// in the driver for the next drain.
TEST_F(FaultTest, AChattyDeviceHoldsADrainForABoundedTime) {
    attachAndOpen("chatter@1000:20");
    time.restart();
    ASSERT_EQ(link->sendCommandText("i"), 0);
    EXPECT_LE(time.elapsed(), 1000ms + kDrainTimeLimit + 20ms);
    auto lines = rec.ofKind(kindData);
    EXPECT_GE(lines.size(), 1000u);
    EXPECT_EQ(rec.ofKind(kindError), std::vector<Message>{}) << "the buffer never filled";
    time.restart();
    EXPECT_GT(link->drain().count, 40000u);
    EXPECT_LE(time.elapsed(), kDrainTimeLimit + 20ms);
}

// A driver that reports a write cut short by its time-out as a success (as FTDI's does) still fails the write.
class ShortWriteDriver final : public usb::UsbDriver {
public:
    explicit ShortWriteDriver(usb::UsbDriver& inner) : inner_(inner) {}
    usb::Status createDeviceInfoList(unsigned& n) override { return inner_.createDeviceInfoList(n); }
    usb::Status getDeviceDescription(unsigned i, std::string& d) override { return inner_.getDeviceDescription(i, d); }
    usb::Status listDeviceCount(unsigned& n) override { return inner_.listDeviceCount(n); }
    usb::Status listDescriptions(unsigned m, std::vector<std::string>& d) override {
        return inner_.listDescriptions(m, d);
    }
    usb::Status openByDescription(std::string_view d, usb::Handle& h) override {
        return inner_.openByDescription(d, h);
    }
    usb::Status close(usb::Handle h) override { return inner_.close(h); }
    usb::Status purge(usb::Handle h, unsigned m) override { return inner_.purge(h, m); }
    usb::Status setTimeouts(usb::Handle h, unsigned r, unsigned w) override { return inner_.setTimeouts(h, r, w); }
    usb::Status getStatus(usb::Handle h, unsigned& rx, unsigned& tx, unsigned& ev) override {
        return inner_.getStatus(h, rx, tx, ev);
    }
    usb::Status read(usb::Handle h, void* b, unsigned s, unsigned& got) override { return inner_.read(h, b, s, got); }
    usb::Status write(usb::Handle h, const void* d, unsigned s, unsigned& done) override {
        usb::Status status = inner_.write(h, d, s, done);
        return status == usb::ioError && done > 0 ? usb::ok : status;
    }

private:
    usb::UsbDriver& inner_;
};

TEST_F(FaultTest, AShortWriteCalledSuccessIsAFailure) {
    ShortWriteDriver shortWrites(*driver);
    Link own(shortWrites, rec.sink(), time.sleeper());
    SimBus::instance().attach(kDevice, "partial@1");
    ASSERT_EQ(own.openDevice(kDevice), 0);
    rec.messages.clear();
    EXPECT_EQ(own.sendCommandText("Flash"), -1);
    EXPECT_EQ(rec.messages, (std::vector<Message>{{kindError, "Error sending command"}}));
    EXPECT_EQ(own.owedBytes(), 3u);
}

}  // namespace
}  // namespace flasher
