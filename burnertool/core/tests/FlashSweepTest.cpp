// "Flash Firmware" in the window's core with each bus call of a clean run failing in turn (and unplug, stall and
// partial write at every write). The user must either see an error box naming the step that failed, or no box and
// the clean run's image on the device; never a run longer than the clean run's bus time and 2 s; and after Close
// and Open the next flashing must go through. Bus time is model time: the sweeps (every call of a 3-packet flash,
// about 230 runs; and the same with a boot loader that rejects every image) take about 0.1 s each on a tmpfs, a
// few seconds where rewriting output.log for every drain waits for the disk.
#include <gtest/gtest.h>

#include <set>

#include "burnertool/core/FlashUtility.h"
#include "flasher/tests/Support.h"
#include "flasher/tests/SweepSupport.h"
#include "usb/SimBus.h"

namespace burner {
namespace {

using namespace std::chrono_literals;
using usb::sim::SimBus;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kDevice = "Lumetra2 USB Window";

// The boxes a failed flashing may show (their titles; the text is "Error"), and the drain's own read error.
const std::set<std::string> kFlashBoxes = {
    "Error sending 'Flash' command (Jump to loader)",
    "Error sending I command (Erase)",
    "Error - Cant send data packet to FTDI",
    "Error sending F command with checksum",
    "Checksum error !",
    "Error - Cant read boot loader answer to F command",
    "Error sending i command",
    "Error: Buffer is not empty but reading failed!",
};

struct Window : Dialogs, WindowHooks {
    void errorBox(const std::string& text, const std::string& title) override {
        boxes.push_back(text == "Error" ? title : text);
    }
    std::optional<std::string> openFile(const std::string&, const std::string&) override { return file; }
    std::vector<std::string> boxes;
    std::string file;
};

class WindowFlashSweep : public ::testing::Test {
protected:
    void SetUp() override { SimBus::instance().clear(); }
    void TearDown() override {
        core.reset();
        SimBus::instance().clear();
    }

    struct Run {
        Bytes image;
        std::vector<usb::sim::BusCall> calls;
    };
    Run flash(const std::string& faults) {
        core.reset();
        SimBus::instance().clear();
        deviceId = SimBus::instance().attach(kDevice, faults);
        core = std::make_unique<FlashUtility>(*driver, window, window, (dir.path() / "output.log").string(),
                                              time.sleeper());
        core->start();
        EXPECT_TRUE(core->isOpen()) << faults;
        const std::size_t opening = SimBus::instance().calls(deviceId).size();
        window.boxes.clear();
        time.restart();
        try {
            core->flashFirmware();
        } catch (const flasher::test::ModelTime::Runaway&) {
            ADD_FAILURE() << faults << ": still running after " << flasher::test::ModelTime::kRunaway.count() << " s";
        }
        EXPECT_LE(time.elapsed(), bound) << faults;
        Run run{SimBus::instance().acceptedImage(deviceId), SimBus::instance().calls(deviceId)};
        run.calls.erase(run.calls.begin(), run.calls.begin() + static_cast<std::ptrdiff_t>(opening));
        return run;
    }

    void sweep(const Run& clean, const std::string& base = {}) {
        int failures = 0;
        for (const std::string& item : flasher::test::sweepFaults(clean.calls)) {
            const std::string fault = base.empty() ? item : item + "," + base;
            Run run = flash(fault);
            if (window.boxes.empty()) {
                EXPECT_EQ(run.image, clean.image) << fault << ": no box, so the clean run's image";
            } else {
                ++failures;
                for (const std::string& box : window.boxes)
                    EXPECT_TRUE(kFlashBoxes.contains(box)) << fault << ": box \"" << box << "\"";
            }
            if (fault.starts_with("unplug")) continue;
            SimBus::instance().setFaults(deviceId, "");
            core->click(Control::BttnClose);
            core->click(Control::BttnOpen);
            window.boxes.clear();
            core->flashFirmware();
            EXPECT_EQ(window.boxes, std::vector<std::string>{}) << fault << ": the next flashing";
            EXPECT_EQ(SimBus::instance().acceptedImage(deviceId), clean.image) << fault << ": the next flashing";
        }
        EXPECT_GT(failures, 0);
    }

    flasher::test::TempDir dir;
    flasher::test::ModelTime time;
    Window window;
    std::unique_ptr<usb::UsbDriver> driver = usb::makeSimDriver();
    std::unique_ptr<FlashUtility> core;
    int deviceId = 0;
    std::chrono::milliseconds bound = flasher::test::ModelTime::kRunaway;  // then the clean run's time and 2 s
};

Bytes imageOf(std::size_t size) {
    Bytes bytes(size);
    std::uint32_t x = 11;
    for (auto& b : bytes) b = static_cast<std::uint8_t>((x = x * 1664525 + 1013904223) >> 24);
    return bytes;
}

TEST_F(WindowFlashSweep, EveryCallOfAFlashing) {
    window.file = dir.file("fw.hex", flasher::test::hexFileOf(imageOf(600)));
    Run clean = flash("");
    bound = time.elapsed() + 2s;
    ASSERT_TRUE(window.boxes.empty());
    ASSERT_EQ(clean.image.size(), 768u);
    sweep(clean);
}

// A boot loader that rejects every image: every run must show a box.
TEST_F(WindowFlashSweep, EveryCallOfARejectedFlashing) {
    window.file = dir.file("fw.hex", flasher::test::hexFileOf(imageOf(600)));
    Run clean = flash("");
    bound = time.elapsed() + 2s;
    ASSERT_EQ(clean.image.size(), 768u);
    sweep(clean, "checksum-always");
}

// An interface that keeps sending text lines whatever is asked: they hide neither a checksum error nor a failure,
// with a boot loader that accepts the image and with one that rejects every image.
TEST_F(WindowFlashSweep, EveryCallOfAFlashingWithAChatteringInterface) {
    const std::string chatter = "chatter@100:100";
    window.file = dir.file("fw.hex", flasher::test::hexFileOf(imageOf(600)));
    Run clean = flash(chatter);
    bound = time.elapsed() + 2s;
    ASSERT_TRUE(window.boxes.empty());
    ASSERT_EQ(clean.image.size(), 768u);
    sweep(clean, chatter);
    sweep(clean, chatter + ",checksum-always");
}

// The window sets the link's time-outs on opening: a write to an interface that stopped reading gives up after
// 500 ms with its box, instead of waiting as long as the driver's default.
TEST_F(WindowFlashSweep, OpeningSetsTimeOutsSoAStalledDeviceFailsInTime) {
    window.file = dir.file("fw.hex", flasher::test::hexFileOf(imageOf(600)));
    flash("stall@3");
    EXPECT_EQ(SimBus::instance().timeouts(deviceId), std::pair(flasher::kLinkTimeoutMs, flasher::kLinkTimeoutMs));
    EXPECT_EQ(SimBus::instance().untimedWaits(deviceId), 0);
    EXPECT_EQ(window.boxes, std::vector<std::string>{"Error - Cant send data packet to FTDI"});

    // An interface that refuses them is shown.
    core.reset();
    SimBus::instance().clear();
    SimBus::instance().attach(kDevice, "timeouts");
    core =
        std::make_unique<FlashUtility>(*driver, window, window, (dir.path() / "output.log").string(), time.sleeper());
    window.boxes.clear();
    core->start();
    EXPECT_EQ(window.boxes, std::vector<std::string>{"Can set FTDI time-outs."});
}

}  // namespace
}  // namespace burner
