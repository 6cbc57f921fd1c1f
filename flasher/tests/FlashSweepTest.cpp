// A whole flash, the way loaderlib's flashFirmware runs it, with each bus call of a clean run failing in turn
// (and unplug, stall and partial write at every write). Every run must end in a reported failure whose message
// names the step that failed, or in a success with the clean run's image on the device; never taking more than
// 2 s of bus time beyond the clean run; and the next flash after reopening the device must succeed.
//
// Bus time is model time, so no run sits out a real wait: SmallImage (every call of a 3-packet flash, 236 runs)
// and SmallImageRejected take about 0.1 s each, SmallImageChattering (both with an interface that keeps sending)
// about 0.1 s, FullImage (a 256-packet flash, every call of the first and last four stages and of every 37th stage
// between, 100 runs) about 1 s in the default build and 30 s with ASan.
#include <gtest/gtest.h>

#include <map>

#include "Support.h"
#include "SweepSupport.h"
#include "flasher/Upload.h"
#include "usb/SimBus.h"

namespace flasher {
namespace {

using namespace std::chrono_literals;
using usb::sim::SimBus;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kDevice = "Lumetra2 USB Sweep";
// A faulted flash takes at most this much bus time beyond the clean run (it takes less than 1 s beyond it now).
constexpr auto kSlack = 2s;

// The message that must end a failed flash, by code.
const std::map<int, std::vector<std::string>> kFailureTexts = {
    {flashJumpFailed, {"Error sending 'Flash' command (Jump to loader)"}},
    {flashEraseFailed, {"Error sending I command (Erase)"}},
    {flashPacketFailed, {"Error - Cant send data packet to FTDI"}},
    {flashEndFailed, {"Error sending F command with checksum"}},
    {flashChecksumFailed, {"Checksum error !", "Error sending i command"}},
    {flashNoVerdict, {"Error - Cant read boot loader answer to F command"}},
    {flashSilent, {"Error - new firmware does not answer to i command"}},
};

class FlashSweep : public ::testing::Test {
protected:
    void SetUp() override {
        SimBus::instance().clear();
        driver = usb::makeSimDriver();
        link = std::make_unique<Link>(*driver, rec.sink(), time.sleeper());
    }
    void TearDown() override {
        link.reset();
        SimBus::instance().clear();
    }

    struct Run {
        int code = 0;
        Bytes image;
        std::vector<usb::sim::BusCall> calls;
    };
    Run flash(const std::string& path, const std::string& faults) {
        SimBus::instance().clear();
        int id = SimBus::instance().attach(kDevice, faults);
        EXPECT_EQ(link->openDevice(kDevice), 0) << faults;
        rec.messages.clear();
        time.restart();
        const std::size_t opening = SimBus::instance().calls(id).size();  // the open's own status query
        Run run;
        try {
            run.code = flashFirmware(*link, path);
        } catch (const test::ModelTime::Runaway&) {
            ADD_FAILURE() << faults << ": still running after " << test::ModelTime::kRunaway.count() << " s";
        }
        EXPECT_LE(time.elapsed(), bound) << faults;
        run.image = SimBus::instance().acceptedImage(id);
        run.calls = SimBus::instance().calls(id);
        run.calls.erase(run.calls.begin(), run.calls.begin() + static_cast<std::ptrdiff_t>(opening));
        deviceId = id;
        return run;
    }

    // Every fault of `faults`: the outcome, then a flash on the reopened device with the faults gone.
    // With `base` (e.g. a boot loader that rejects every image) added to every fault.
    void sweep(const std::string& path, const Run& clean, const std::vector<std::string>& faults,
               const std::string& base = {}) {
        int failures = 0;
        for (const std::string& item : faults) {
            const std::string fault = base.empty() ? item : item + "," + base;
            Run run = flash(path, fault);
            if (run.code == 0) {
                EXPECT_EQ(run.image, clean.image) << fault << ": a success must leave the clean run's image";
            } else {
                ++failures;
                auto texts = kFailureTexts.find(run.code);
                auto errors = rec.ofKind(kindError);
                if (texts == kFailureTexts.end() || errors.empty()) {
                    ADD_FAILURE() << fault << ": code " << run.code << " with " << errors.size() << " messages";
                    continue;
                }
                EXPECT_NE(std::find(texts->second.begin(), texts->second.end(), errors.back().text),
                          texts->second.end())
                    << fault << ": code " << run.code << " ends with \"" << errors.back().text << "\"";
            }
            if (fault.starts_with("unplug")) continue;  // that device is gone
            SimBus::instance().setFaults(deviceId, "");
            link->closeDevice();
            ASSERT_EQ(link->openDevice(kDevice), 0) << fault;
            rec.messages.clear();
            EXPECT_EQ(flashFirmware(*link, path), 0) << fault << ": the next flash after reopening";
            EXPECT_EQ(SimBus::instance().acceptedImage(deviceId), clean.image) << fault << ": the next flash";
            // In step again: the boot loader takes it at the first pass.
            auto errors = rec.ofKind(kindError);
            EXPECT_EQ(std::count(errors.begin(), errors.end(), test::Message{kindError, "Checksum error !"}), 0)
                << fault;
        }
        EXPECT_GT(failures, 0);
    }

    test::TempDir dir;
    test::Recorder rec;
    test::ModelTime time;
    std::unique_ptr<usb::UsbDriver> driver;
    std::unique_ptr<Link> link;
    int deviceId = 0;
    std::chrono::milliseconds bound = test::ModelTime::kRunaway;
};

Bytes imageOf(std::size_t size) {
    Bytes bytes(size);
    std::uint32_t x = 7;
    for (auto& b : bytes) b = static_cast<std::uint8_t>((x = x * 1664525 + 1013904223) >> 24);
    return bytes;
}

TEST_F(FlashSweep, SmallImage) {
    std::string path = dir.file("fw.hex", test::hexFileOf(imageOf(600)));
    Run clean = flash(path, "");
    ASSERT_EQ(clean.code, 0);
    bound = time.elapsed() + kSlack;
    ASSERT_EQ(clean.image.size(), 768u);
    auto faults = test::sweepFaults(clean.calls);
    EXPECT_GT(faults.size(), 150u);
    sweep(path, clean, faults);
}

// A boot loader that rejects every image: no run may end in success.
TEST_F(FlashSweep, SmallImageRejected) {
    std::string path = dir.file("fw.hex", test::hexFileOf(imageOf(600)));
    Run clean = flash(path, "");
    ASSERT_EQ(clean.code, 0);
    bound = time.elapsed() + kSlack;
    sweep(path, clean, test::sweepFaults(clean.calls), "checksum-always");
}

// An interface that keeps sending text lines whatever is asked: its lines are neither a verdict nor a version, and
// the sweep's outcomes are judged as without them. Then with a boot loader that rejects every image.
TEST_F(FlashSweep, SmallImageChattering) {
    const std::string chatter = "chatter@100:100";
    std::string path = dir.file("fw.hex", test::hexFileOf(imageOf(600)));
    Run clean = flash(path, chatter);
    ASSERT_EQ(clean.code, 0);
    bound = time.elapsed() + kSlack;
    auto faults = test::sweepFaults(clean.calls);
    sweep(path, clean, faults, chatter);
    sweep(path, clean, faults, chatter + ",checksum-always");
}

TEST_F(FlashSweep, FullImage) {
    std::string path = dir.file("fw.hex", test::hexFileOf(imageOf(65536)));
    Run clean = flash(path, "");
    ASSERT_EQ(clean.code, 0);
    bound = time.elapsed() + kSlack;
    ASSERT_EQ(clean.image.size(), 65536u);
    sweep(path, clean, test::sweepFaults(clean.calls, 4, 37));
}

}  // namespace
}  // namespace flasher
