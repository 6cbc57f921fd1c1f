// The "d2xx" backend through the real loading path: our stand-in for FTDI's library, on the simulated bus, is
// loaded by file name, its calls are looked up by their documented names, and a whole flash goes through them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "flasher/Link.h"
#include "flasher/Upload.h"
#include "flasher/tests/Support.h"
#include "platform/SystemInfo.h"
#include "usb/D2xxApi.h"
#include "usb/UsbDriver.h"

namespace usb {
namespace {

// The stand-in reads its devices and dump file from the environment when it is first used (in this process).
class D2xxStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setEnvironmentVariable("LUMETRA_SIM_DEVICES", "Lumetra2 USB D2XX|Lumetra3 Other");
        platform::setEnvironmentVariable("LUMETRA_SIM_FLASH_DUMP", dumpPath());
        platform::setEnvironmentVariable("LUMETRA_SIM_FAULTS", std::nullopt);
    }
    void TearDown() override {
        platform::setEnvironmentVariable("LUMETRA_SIM_DEVICES", std::nullopt);
        platform::setEnvironmentVariable("LUMETRA_SIM_FLASH_DUMP", std::nullopt);
    }
    std::string dumpPath() const { return (dir.path() / "flashed.bin").string(); }

    flasher::test::TempDir dir;
};

TEST_F(D2xxStandIn, ListsAndFlashesAnImageThroughTheLoadedLibrary) {
    std::string error;
    auto driver = makeD2xxDriver(LUMETRA_D2XX_STANDIN, &error);
    ASSERT_TRUE(driver) << error;

    unsigned count = 0;
    EXPECT_EQ(driver->listDeviceCount(count), ok);
    EXPECT_EQ(count, 2u);
    std::vector<std::string> all;
    EXPECT_EQ(driver->listDescriptions(count, all), ok);
    EXPECT_EQ(all, (std::vector<std::string>{"Lumetra2 USB D2XX", "Lumetra3 Other"}));

    flasher::test::Recorder messages;
    flasher::test::SleepLog sleeps;
    flasher::Link link(*driver, messages.sink(), sleeps.sleeper());
    ASSERT_EQ(link.listDevices(), (std::vector<std::string>{"Lumetra2 USB D2XX"}));
    ASSERT_EQ(link.openDevice("Lumetra2 USB D2XX"), 0);

    std::vector<std::uint8_t> image(600);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 7);
    const std::string hex = dir.file("fw.hex", flasher::test::hexFileOf(image));
    ASSERT_EQ(flasher::flashFirmware(link, hex), 0) << ::testing::PrintToString(messages.ofKind(2));
    EXPECT_EQ(link.closeDevice(), 0);

    std::ifstream in(dumpPath(), std::ios::binary);
    std::vector<std::uint8_t> flashed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(flashed.size(), image.size());
    EXPECT_EQ(std::vector<std::uint8_t>(flashed.begin(), flashed.begin() + image.size()), image);
}

#ifdef _WIN32
// The way a lab machine finds FTDI's library: by its plain name, through the system's search (PATH here; glibc
// reads LD_LIBRARY_PATH only at start, so Linux has no such test).
TEST_F(D2xxStandIn, IsFoundByItsPlainNameOnTheSearchPath) {
    const auto saved = platform::environmentVariable("PATH");
    platform::setEnvironmentVariable("PATH", std::string(LUMETRA_D2XX_STANDIN_DIR) + ";" + saved.value_or(""));
    std::string error;
    auto driver = makeD2xxDriver(d2xx::kLibraryName, &error);
    platform::setEnvironmentVariable("PATH", saved);
    ASSERT_TRUE(driver) << error;
    unsigned count = 0;
    EXPECT_EQ(driver->createDeviceInfoList(count), ok);
    EXPECT_EQ(count, 2u);
    std::string description;
    EXPECT_EQ(driver->getDeviceDescription(1, description), ok);
    EXPECT_EQ(description, "Lumetra3 Other");
    EXPECT_EQ(driver->getDeviceDescription(2, description), deviceNotFound);
}
#endif

TEST(D2xxDriver, MissingLibraryIsAClearErrorAndADriverWithoutDevices) {
    std::string error;
    EXPECT_EQ(makeD2xxDriver("no-such-ftd2xx-library", &error), nullptr);
    EXPECT_NE(error.find("cannot load the FTDI driver library no-such-ftd2xx-library"), std::string::npos) << error;

    platform::setEnvironmentVariable("LUMETRA_D2XX_LIBRARY", "no-such-ftd2xx-library");
    auto driver = makeDriver("d2xx");
    platform::setEnvironmentVariable("LUMETRA_D2XX_LIBRARY", std::nullopt);
    ASSERT_TRUE(driver);
    unsigned count = 7;
    EXPECT_EQ(driver->createDeviceInfoList(count), otherError);
    EXPECT_EQ(count, 0u);
    Handle handle = 5;
    EXPECT_EQ(driver->openByDescription("Lumetra2 USB", handle), otherError);
    EXPECT_EQ(handle, kNoHandle);
}

}  // namespace
}  // namespace usb
