// The "serial" backend against a pseudo-terminal: a fake sysfs tree names a ttyUSB whose device node is a symlink
// to the pty's slave side; on the master side a thread runs the simulated firmware.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "flasher/Upload.h"
#include "flasher/tests/Support.h"
#include "usb/SimFirmware.h"
#include "usb/UsbDriver.h"

namespace usb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The far side of the "cable": the pty master, served by a firmware model on its own thread.
class PtyDevice {
public:
    PtyDevice() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) std::abort();
        slavePath_ = ::ptsname(master_);
        // Held open so that the master never sees a hang-up between the backend's opens.
        keeper_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
    }
    ~PtyDevice() {
        stop();
        unplug();
    }

    const std::string& slavePath() const { return slavePath_; }

    void start() {
        running_ = true;
        thread_ = std::thread([this] { serve(); });
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    // Closes both ends the test holds: the backend's side sees the device gone.
    void unplug() {
        if (keeper_ >= 0) ::close(keeper_);
        if (master_ >= 0) ::close(master_);
        keeper_ = master_ = -1;
    }
    void sendFromDevice(std::string_view bytes) { writeAll(bytes.data(), bytes.size()); }

    // Only while the thread is stopped.
    const SimFirmware& firmware() const { return firmware_; }

private:
    void serve() {
        std::uint8_t buffer[4096];
        while (running_) {
            pollfd pfd{master_, POLLIN, 0};
            if (::poll(&pfd, 1, 20) <= 0) continue;
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            Bytes answer = firmware_.receive(std::span(buffer, static_cast<std::size_t>(n)));
            writeAll(answer.data(), answer.size());
        }
    }
    void writeAll(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (size > 0 && std::chrono::steady_clock::now() < deadline) {
            ssize_t n = ::write(master_, p, size);
            if (n > 0) {
                p += n;
                size -= static_cast<std::size_t>(n);
                continue;
            }
            pollfd pfd{master_, POLLOUT, 0};
            ::poll(&pfd, 1, 20);
        }
    }

    int master_ = -1;
    int keeper_ = -1;
    std::string slavePath_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    SimFirmware firmware_;
};

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "serial-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        paths_ = {(root_ / "sys").string(), (root_ / "dev").string()};
        fs::create_directories(root_ / "dev");
        addTty("ttyUSB0", "usb1/1-1", "Lumetra2 USB Pty\n");
        addTty("ttyUSB1", "", "");  // no device link: not an FTDI port we can describe
        addTty("ttyUSB2", "usb1/1-2", "FT232R USB UART\n");
        addTty("ttyUSB10", "usb2/2-4", "Lumetra2 Ten\n");
        addTty("ttyS0", "platform/serial8250", "Not USB\n");
        fs::create_symlink(pty_.slavePath(), root_ / "dev" / "ttyUSB0");
        std::ofstream(root_ / "dev" / "ttyUSB2") << "not a tty";
        driver_ = makeSerialDriver(paths_);
    }
    void TearDown() override {
        driver_.reset();
        pty_.stop();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // <sys>/class/tty/<name>/device -> <sys>/devices/<usbDevice>/<usbDevice>:1.0/<name>, product at <usbDevice>.
    void addTty(const std::string& name, const std::string& usbDevice, const std::string& product) {
        fs::path sys = root_ / "sys";
        fs::create_directories(sys / "class" / "tty" / name);
        if (usbDevice.empty()) return;
        fs::path device = sys / "devices" / usbDevice;
        fs::path port = device / (device.filename().string() + ":1.0") / name;
        fs::create_directories(port);
        std::ofstream(device / "product") << product;
        fs::create_symlink(port, sys / "class" / "tty" / name / "device");
    }

    // A channel of a multi-channel chip: <usbDevice>/<usbDevice>:1.<interface>/<name>, with the interface number and
    // the device's interface count beside product, as the kernel shows them.
    void addChannelTty(const std::string& name, const std::string& usbDevice, int interface, int interfaces,
                       const std::string& product) {
        fs::path sys = root_ / "sys";
        fs::create_directories(sys / "class" / "tty" / name);
        fs::path device = sys / "devices" / usbDevice;
        fs::path iface = device / (device.filename().string() + ":1." + std::to_string(interface));
        fs::create_directories(iface / name);
        char number[8];
        std::snprintf(number, sizeof number, "%02x\n", interface);
        std::ofstream(iface / "bInterfaceNumber") << number;
        std::ofstream(device / "bNumInterfaces") << " " << interfaces << "\n";
        std::ofstream(device / "product") << product;
        fs::create_symlink(iface / name, sys / "class" / "tty" / name / "device");
    }

    Handle openPty() {
        Handle h = kNoHandle;
        EXPECT_EQ(driver_->openByDescription("Lumetra2 USB Pty", h), ok);
        return h;
    }

    fs::path root_;
    SerialPaths paths_;
    PtyDevice pty_;
    std::unique_ptr<UsbDriver> driver_;
};

TEST_F(SerialTest, ListsUsbTtysByNumberWithTheirProductStrings) {
    unsigned n = 0;
    ASSERT_EQ(driver_->createDeviceInfoList(n), ok);
    std::vector<std::string> seen(n);
    for (unsigned i = 0; i < n; ++i) EXPECT_EQ(driver_->getDeviceDescription(i, seen[i]), ok);
    EXPECT_EQ(seen, (std::vector<std::string>{"Lumetra2 USB Pty", "FT232R USB UART", "Lumetra2 Ten"}));
    std::string none;
    EXPECT_EQ(driver_->getDeviceDescription(n, none), deviceNotFound);

    std::vector<std::string> all;
    EXPECT_EQ(driver_->listDescriptions(2, all), ok);
    EXPECT_EQ(all, (std::vector<std::string>{"Lumetra2 USB Pty", "FT232R USB UART"}));

    // The same through the environment settings, and filtered by the link.
    ::setenv("LUMETRA_SYSFS_ROOT", paths_.sysfsRoot.c_str(), 1);
    ::setenv("LUMETRA_DEV_ROOT", paths_.devRoot.c_str(), 1);
    auto fromEnv = makeDriver("serial");
    ::unsetenv("LUMETRA_SYSFS_ROOT");
    ::unsetenv("LUMETRA_DEV_ROOT");
    flasher::Link link(*fromEnv);
    EXPECT_EQ(link.listDevices(), (std::vector<std::string>{"Lumetra2 USB Pty", "Lumetra2 Ten"}));
}

TEST_F(SerialTest, ChannelsOfAMultiChannelChipAreNamedByLetter) {
    addChannelTty("ttyUSB3", "usb3/3-1", 0, 2, "Lumetra2 Dual\n");
    addChannelTty("ttyUSB4", "usb3/3-1", 1, 2, "Lumetra2 Dual\n");
    addChannelTty("ttyUSB5", "usb3/3-2", 0, 1, "Lumetra2 Single\n");          // one interface: no letter
    addChannelTty("ttyUSB6", "usb3/3-3", 3, 4, std::string(70, 'q') + "\n");  // cut to 63 with its letter
    std::vector<std::string> all;
    EXPECT_EQ(driver_->listDescriptions(10, all), ok);
    EXPECT_EQ(all,
              (std::vector<std::string>{"Lumetra2 USB Pty", "FT232R USB UART", "Lumetra2 Dual A", "Lumetra2 Dual B",
                                        "Lumetra2 Single", std::string(63, 'q'), "Lumetra2 Ten"}));
    Handle h = kNoHandle;
    EXPECT_EQ(driver_->openByDescription("Lumetra2 Dual B", h), deviceNotOpened) << "found, but has no node here";
    EXPECT_EQ(driver_->openByDescription("Lumetra2 Dual", h), deviceNotFound);
}

TEST_F(SerialTest, OpeningSetsTheTtyFullyRaw8N1WithoutFlowControlOrHangUp) {
    {
        // Leave the port the way another program might: flow control, parity, hang-up on close.
        const int fd = ::open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios tio{};
        ASSERT_EQ(::tcgetattr(fd, &tio), 0);
        tio.c_cflag |= CRTSCTS | PARENB | CSTOPB | HUPCL;
        tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS7;
        tio.c_iflag |= IXON | IXOFF;
        ASSERT_EQ(::tcsetattr(fd, TCSANOW, &tio), 0);
        ::close(fd);
    }
    Handle h = openPty();
    const int fd = ::open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS | HUPCL), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY), 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(driver_->close(h), ok);
}

TEST_F(SerialTest, OpenFailures) {
    Handle h = 42;
    EXPECT_EQ(driver_->openByDescription("Lumetra2 Missing", h), deviceNotFound);
    EXPECT_EQ(h, kNoHandle);
    EXPECT_EQ(driver_->openByDescription("FT232R USB UART", h), deviceNotOpened) << "node is not a tty";
    EXPECT_EQ(driver_->openByDescription("Lumetra2 Ten", h), deviceNotOpened) << "no node at all";
    unsigned done = 0;
    EXPECT_EQ(driver_->write(kNoHandle, "x", 1, done), invalidHandle);
}

TEST_F(SerialTest, FlashesThroughThePseudoTerminal) {
    pty_.start();
    std::vector<std::pair<int, std::string>> messages;
    // Real waits, with the long pauses shortened: the far side answers within milliseconds.
    flasher::Link link(
        *driver_, [&](int kind, const std::string& text) { messages.emplace_back(kind, text); },
        [](std::chrono::milliseconds d) {
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(d, 250ms));
        });
    ASSERT_EQ(link.openDevice("Lumetra2 USB Pty"), 0);
    ASSERT_EQ(link.sendCommandText("i"), 0);
    EXPECT_EQ(messages.back(), (std::pair<int, std::string>{flasher::kindData, "Lumetra2 USB firmware 1.0"}));

    Bytes image(300);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13);
    std::string hex;
    char line[64];
    for (std::size_t a = 0; a < image.size(); a += 16) {
        std::size_t n = std::min<std::size_t>(16, image.size() - a);
        unsigned sum = unsigned(n) + unsigned(a >> 8) + unsigned(a & 0xFF);
        std::snprintf(line, sizeof line, ":%02X%04X00", unsigned(n), unsigned(a));
        hex += line;
        for (std::size_t i = 0; i < n; ++i) {
            std::snprintf(line, sizeof line, "%02X", image[a + i]);
            hex += line;
            sum += image[a + i];
        }
        std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        hex += line;
    }
    fs::path file = root_ / "fw.hex";
    std::ofstream(file) << hex << ":00000001FF\n";

    EXPECT_EQ(flasher::flashFirmware(link, file.string()), 0);
    EXPECT_EQ(link.closeDevice(), 0);
    pty_.stop();
    Bytes expected = image;
    expected.resize(512, 0);
    EXPECT_EQ(pty_.firmware().acceptedImage(), expected);
    EXPECT_EQ(pty_.firmware().checksumErrorsSent(), 0);
}

// A device that stops reading in the middle of a flash makes a packet write time out after part of it went out.
// Once the device reads again, the next flash on the same link must land: the cut packet is made good first, so
// "Flash", 'I' and 'F' are not swallowed as packet bytes.
TEST_F(SerialTest, AFlashAfterAPacketCutShortLands) {
    pty_.start();
    std::atomic<bool> deviceReads{true};
    std::vector<std::pair<int, std::string>> messages;
    flasher::Link link(
        *driver_,
        [&](int kind, const std::string& text) {
            messages.emplace_back(kind, text);
            if (text == "Firmware upload: \r Packet = 4 ") {
                pty_.stop();  // the device stops reading
                deviceReads = false;
            }
        },
        [&](std::chrono::milliseconds d) {
            // While nobody answers, the drains' polls need not wait; the long pauses are shortened.
            if (deviceReads || d > 10ms) std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(d, 250ms));
        });
    ASSERT_EQ(link.openDevice("Lumetra2 USB Pty"), 0);
    Bytes big(65536);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + 3);
    fs::path bigFile = root_ / "big.hex";
    std::ofstream(bigFile) << flasher::test::hexFileOf(big);
    EXPECT_EQ(flasher::flashFirmware(link, bigFile.string()), flasher::flashPacketFailed);
    ASSERT_GT(link.owedBytes(), 0u) << "the pseudo-terminal took whole packets only";

    pty_.start();  // the device reads again, and takes what was queued
    deviceReads = true;
    Bytes small(300, 0x5A);
    fs::path smallFile = root_ / "small.hex";
    std::ofstream(smallFile) << flasher::test::hexFileOf(small);
    messages.clear();
    EXPECT_EQ(flasher::flashFirmware(link, smallFile.string()), 0);
    EXPECT_EQ(link.owedBytes(), 0u);
    for (const auto& [kind, text] : messages) EXPECT_NE(kind, flasher::kindError) << text << ": out of step";
    EXPECT_EQ(messages.at(1),
              (std::pair<int, std::string>{flasher::kindProgress, "Resynchronised after an interrupted write."}));
    EXPECT_EQ(link.closeDevice(), 0);
    pty_.stop();
    small.resize(512, 0);
    EXPECT_EQ(pty_.firmware().acceptedImage(), small);
}

TEST_F(SerialTest, QueuePurgeAndReadTimeOut) {
    Handle h = openPty();
    ASSERT_EQ(driver_->setTimeouts(h, 100, 100), ok);
    pty_.sendFromDevice("junk\r");
    unsigned rx = 0, tx = 0, ev = 0;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (rx < 5 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(driver_->getStatus(h, rx, tx, ev), ok);
        if (rx < 5) std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(rx, 5u);
    Bytes buffer(16);
    unsigned got = 0;
    ASSERT_EQ(driver_->read(h, buffer.data(), 3, got), ok);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + got), "jun");
    EXPECT_EQ(driver_->purge(h, purgeRx | purgeTx), ok);
    ASSERT_EQ(driver_->getStatus(h, rx, tx, ev), ok);
    EXPECT_EQ(rx, 0u);
    // Nothing queued: the read comes back when its time-out has passed, with what it has.
    EXPECT_EQ(driver_->read(h, buffer.data(), 16, got), ok);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(driver_->close(h), ok);
    EXPECT_EQ(driver_->close(h), invalidHandle);
}

TEST_F(SerialTest, WriteTimesOutWhenTheDeviceStopsReading) {
    Handle h = openPty();
    ASSERT_EQ(driver_->setTimeouts(h, 100, 100), ok);
    Bytes big(4 << 20, 'w');  // far more than a pty buffers; nobody reads the far side
    unsigned done = 0;
    EXPECT_EQ(driver_->write(h, big.data(), static_cast<unsigned>(big.size()), done), ioError);
    EXPECT_LT(done, big.size());
}

TEST_F(SerialTest, UnpluggedDeviceFailsAndTheDrainEnds) {
    std::vector<int> kinds;
    flasher::Link link(
        *driver_, [&](int kind, const std::string&) { kinds.push_back(kind); }, [](std::chrono::milliseconds) {});
    ASSERT_EQ(link.openDevice("Lumetra2 USB Pty"), 0);
    pty_.unplug();
    unsigned rx = 0, tx = 0, ev = 0, done = 0;
    EXPECT_EQ(driver_->getStatus(link.handle(), rx, tx, ev), ioError);
    EXPECT_EQ(driver_->write(link.handle(), "i", 1, done), ioError);
    kinds.clear();
    link.receiveData();
    EXPECT_TRUE(kinds.empty());
    EXPECT_EQ(link.sendCommandText("i"), -1);
    EXPECT_EQ(link.closeDevice(), 0);
}

}  // namespace
}  // namespace usb
