// The device modules, DACs, hardware items, filters and the function catalogue as a plug-in sees them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "sim/SimHost.h"
#include "sim/tests/TestSupport.h"

namespace {

using namespace simtest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Fixture that builds one in-process SimHost from quietOptions in a fresh temporary directory,
// plus the HostView a plug-in would use; get and set send parameter blocks through callFunction by
// prefixing the name with Get or Set.
class HostTest : public ::testing::Test {
protected:
    // Declared before host so the directory exists when the host is built and, since members are
    // destroyed in reverse order, outlives it.
    TempDir dir;
    sim::SimHost host{quietOptions(dir.path())};
    // Initialised after host, whose declaration comes first, so view() is called on a constructed
    // host.
    host::HostView h = host.view();

    template <class Block>
    std::int32_t get(const char* module, const std::string& name, std::int32_t device, Block& block) {
        // The device number is the input and the block is the output buffer the host fills.
        return h.callFunction(module, ("Get" + name).c_str(), &device, &block);
    }
    template <class Block>
    std::int32_t set(const char* module, const std::string& name, std::int32_t device, const Block& block) {
        // Set takes one input record, the device number followed by the block, and no output.
        host::SetRecord<Block> record{device, block};
        return h.callFunction(module, ("Set" + name).c_str(), &record, nullptr);
    }
};

// ---- parameter blocks -----------------------------------------------------------------------------------

template <class Block>
bool sameBytes(const Block& a, const Block& b) {
    // Compares every byte of the two objects, padding included, rather than field by field.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(HostTest, NumericBlocksRoundTripPerDeviceInBothModules) {
    // Set through one module, read through the other: they are two faces of the same device.
    const host::AcqPars acq{1, 25, 0.5};
    const host::AcqRepeat rep{1, 0, 2.25};
    const host::RepOutputPars out{1, 3, 7};
    const host::ImgPars img{2, 3, 1, 2};
    const host::ImgRanges ranges{1.5, 2.5, -3.5, 4.5};
    const host::IncIntegral inc{3};
    // Each block is written through one module name and read back through the other, so a pass
    // means both names reach the same stored values for device 1.
    ASSERT_EQ(set("dtxctrlui", "AcqPars", 1, acq), 0);
    ASSERT_EQ(set("jdtxctrlui", "AcqRepeat", 1, rep), 0);
    ASSERT_EQ(set("dtxctrlui", "RepOutputPars", 1, out), 0);
    ASSERT_EQ(set("jdtxctrlui", "ImgPars", 1, img), 0);
    ASSERT_EQ(set("dtxctrlui", "ImgRanges", 1, ranges), 0);
    ASSERT_EQ(set("jdtxctrlui", "IncIntegral", 1, inc), 0);

    host::AcqPars acqBack{};
    host::AcqRepeat repBack{};
    host::RepOutputPars outBack{};
    host::ImgPars imgBack{};
    host::ImgRanges rangesBack{};
    host::IncIntegral incBack{};
    ASSERT_EQ(get("jdtxctrlui", "AcqPars", 1, acqBack), 0);
    ASSERT_EQ(get("dtxctrlui", "AcqRepeat", 1, repBack), 0);
    ASSERT_EQ(get("jdtxctrlui", "RepOutputPars", 1, outBack), 0);
    ASSERT_EQ(get("dtxctrlui", "ImgPars", 1, imgBack), 0);
    ASSERT_EQ(get("jdtxctrlui", "ImgRanges", 1, rangesBack), 0);
    ASSERT_EQ(get("dtxctrlui", "IncIntegral", 1, incBack), 0);
    EXPECT_TRUE(sameBytes(acq, acqBack));
    EXPECT_TRUE(sameBytes(rep, repBack));
    EXPECT_TRUE(sameBytes(out, outBack));
    EXPECT_TRUE(sameBytes(img, imgBack));
    EXPECT_TRUE(sameBytes(ranges, rangesBack));
    EXPECT_TRUE(sameBytes(inc, incBack));

    // Device 0 keeps its own settings.
    host::AcqPars other{};
    ASSERT_EQ(get("dtxctrlui", "AcqPars", 0, other), 0);
    // Device 0 still reports an acqCount of 1, so the writes to device 1 did not spill over.
    EXPECT_EQ(other.acqCount, 1);

    // The journal renders each call as module, function, device, the block's fields and the result
    // after "->".
    EXPECT_EQ(host.journalLog().count("call", "dtxctrlui SetAcqPars 1 acqType=1 acqCount=25 acqTime=0.5 -> 0"), 1u);
    EXPECT_EQ(host.journalLog().count("call", "jdtxctrlui GetAcqPars 1 -> 0"), 1u);
}

TEST_F(HostTest, OutputFileNamesAreCopiedAndHandedOutAsHostTexts) {
    char callerText[64] = "C:\\data\\run.txt";
    ASSERT_EQ(set("dtxctrlui", "RawOutput", 0, host::RawOutput{1, 3, callerText}), 0);
    // Changing the caller's buffer after the Set shows the host kept its own copy of the text.
    std::strcpy(callerText, "overwritten by the caller");

    host::RawOutput raw{};
    ASSERT_EQ(get("dtxctrlui", "RawOutput", 0, raw), 0);
    const char* hostText = raw.fileName;
    EXPECT_EQ(raw.enabled, 1);
    EXPECT_EQ(raw.mode, 3);
    EXPECT_STREQ(hostText, "C:\\data\\run.txt");
    // The pointer Get hands out points into host memory, not back at the caller's array.
    EXPECT_NE(static_cast<const void*>(hostText), static_cast<const void*>(callerText));

    // A text handed out earlier does not dangle after the next Set.
    ASSERT_EQ(set("dtxctrlui", "RawOutput", 0, host::RawOutput{0, 0, nullptr}), 0);
    // hostText was taken before this second Set and still reads the old name.
    EXPECT_STREQ(hostText, "C:\\data\\run.txt");
    ASSERT_EQ(get("dtxctrlui", "RawOutput", 0, raw), 0);
    const char* emptyName = raw.fileName;
    EXPECT_STREQ(emptyName, "") << "a null name is stored as empty text";

    char filtText[] = "/tmp/filtered.dat";
    // FiltOutput is set through jdtxctrlui and read through dtxctrlui, with the caller's text
    // changed in between, which repeats both checks for this block.
    ASSERT_EQ(set("jdtxctrlui", "FiltOutput", 0, host::FiltOutput{2, 1, filtText}), 0);
    filtText[0] = 'X';
    host::FiltOutput filt{};
    ASSERT_EQ(get("dtxctrlui", "FiltOutput", 0, filt), 0);
    const char* filtName = filt.fileName;
    EXPECT_EQ(filt.chainIndex, 2);
    EXPECT_STREQ(filtName, "/tmp/filtered.dat");
    // The journal line carries the file name as text, not the pointer.
    EXPECT_EQ(host.journalLog().count("call", "SetRawOutput 0 enabled=1 mode=3 fileName=C:\\data\\run.txt -> 0"), 1u);
}

TEST_F(HostTest, BlockCallsFailForBadArgumentsAndInjectedFailures) {
    host::AcqPars acq{};
    // Device 2 is not known to this host, and a negative device number is refused too.
    EXPECT_EQ(get("dtxctrlui", "AcqPars", 2, acq), -1) << "unknown device";
    EXPECT_EQ(set("dtxctrlui", "AcqPars", -1, acq), -1);
    std::int32_t device = 0;
    // A Get needs an output block and a Set needs an input record; if either is null, the call
    // fails.
    EXPECT_EQ(h.callFunction("dtxctrlui", "GetAcqPars", &device, nullptr), -1);
    EXPECT_EQ(h.callFunction("dtxctrlui", "SetAcqPars", nullptr, nullptr), -1);
    // An unknown function and an unknown module both fail with -1.
    EXPECT_EQ(h.callFunction("dtxctrlui", "NoSuchFunction", &device, &acq), -1);
    EXPECT_EQ(h.callFunction("nomodule", "GetAcqPars", &device, &acq), -1);

    // Next makes only the following SetAcqPars fail; the same call right after it succeeds.
    host.setFailure("SetAcqPars", sim::FailureMode::Next);
    EXPECT_EQ(set("dtxctrlui", "AcqPars", 0, host::AcqPars{2, 9, 1.0}), -1);
    ASSERT_EQ(get("dtxctrlui", "AcqPars", 0, acq), 0);
    // acqCount is still the 1 it started with, not the refused 9.
    EXPECT_EQ(acq.acqCount, 1) << "a refused Set changes nothing";
    EXPECT_EQ(set("dtxctrlui", "AcqPars", 0, host::AcqPars{2, 9, 1.0}), 0);

    // Failing callFunction itself refuses every function reached through it, until the mode is set
    // back to Off.
    host.setFailure("callFunction", sim::FailureMode::Always);
    EXPECT_EQ(get("dtxctrlui", "AcqPars", 0, acq), -1);
    host.setFailure("callFunction", sim::FailureMode::Off);
    EXPECT_EQ(get("dtxctrlui", "AcqPars", 0, acq), 0);
    // 9 is the value stored by the Set that succeeded after the single injected failure.
    EXPECT_EQ(acq.acqCount, 9);
}

TEST_F(HostTest, UsbSwitchAcceptsPositionsZeroToSeven) {
    // -1 and 8 lie outside 0..7 and are refused; 0 and 7 are enabled with state 1.
    for (std::int32_t position : {-1, 0, 7, 8}) {
        host::UsbSwitchRequest request{position, 1};
        const bool valid = position >= 0 && position <= 7;
        EXPECT_EQ(h.callFunction("usbswitch", "EnableDevice", &request, nullptr), valid ? 0 : -1) << position;
    }
    host::UsbSwitchRequest off{7, 0};
    ASSERT_EQ(h.callFunction("usbswitch", "EnableDevice", &off, nullptr), 0);
    EXPECT_EQ(host.deviceModule().usbSwitchState(0), 1);
    EXPECT_EQ(host.deviceModule().usbSwitchState(7), 0);
    // Position 3 was never set, so its state reads -1.
    EXPECT_EQ(host.deviceModule().usbSwitchState(3), -1);
    EXPECT_EQ(host.journalLog().count("call", "usbswitch EnableDevice 7 0 -> 0"), 1u);
    EXPECT_EQ(host.journalLog().count("call", "usbswitch EnableDevice 8 1 -> -1"), 1u);
}

// ---- DACs -----------------------------------------------------------------------------------------------

TEST_F(HostTest, DacInfoIsHostOwnedAndDescribesEachChipsDacs) {
    const char* const* names = nullptr;
    const std::int32_t* bits = nullptr;
    std::int32_t perChip = 0;
    // The name and bit-width arrays stay with the host; the caller only receives pointers into
    // them.
    ASSERT_EQ(h.getDacInfo(1, &names, &bits, &perChip), 0);
    ASSERT_EQ(perChip, 25);
    std::vector<std::string> nameList(names, names + perChip);
    EXPECT_THAT(nameList,
                ElementsAre("THL", "THH", "Preamp", "IKrum", "Shaper", "Disc", "DiscLS", "ShaperTest", "DacDiscL",
                            "DacTest", "DacDiscH", "Delay", "BuffAnalogA", "THRN", "DacPixel", "BuffAnalogB", "Hist",
                            "FBK", "GND", "Vcas", "BiasLVDS", "VFbk", "VTpRef", "RefLVDS", "THS"));
    EXPECT_EQ(bits[0], 9);
    EXPECT_EQ(bits[3], 8);
    // Index 3 is IKrum at 8 bits and index 22 is VTpRef at 12 bits, in the order of the name list
    // above.
    EXPECT_EQ(bits[22], 12);
    std::int32_t chips = 0, second = 0;
    ASSERT_EQ(h.getDeviceChipCount(1, &chips, &second), 0);
    EXPECT_EQ(chips, 2);
    // Device 5 does not exist.
    EXPECT_EQ(h.getDacInfo(5, &names, &bits, &perChip), -1);
}

TEST_F(HostTest, DacsAreAddressedPerChipOrAllChipsInChipMajorOrder) {
    constexpr int kPerChip = 25;
    // A chip number of -1 addresses all chips: 2 chips × 25 DACs gives 50 values.
    std::vector<std::uint16_t> defaults(2 * kPerChip);
    ASSERT_EQ(h.getDacs(1, defaults.data(), 2 * kPerChip, -1), 0);

    std::vector<std::uint16_t> chip1(kPerChip);
    for (int d = 0; d < kPerChip; ++d) chip1[d] = static_cast<std::uint16_t>(10 + d);
    // Chip 1 alone is written with 25 values, 10 through 34.
    ASSERT_EQ(h.setDacs(1, chip1.data(), kPerChip, 1), 0);

    std::vector<std::uint16_t> all(2 * kPerChip);
    ASSERT_EQ(h.getDacs(1, all.data(), 2 * kPerChip, -1), 0);
    EXPECT_TRUE(std::equal(all.begin(), all.begin() + kPerChip, defaults.begin())) << "chip 0 untouched";
    // With chip -1 the values are chip-major, at index chip × 25 + dac, so all[25..49] are chip
    // 1's DACs.
    EXPECT_TRUE(std::equal(all.begin() + kPerChip, all.end(), chip1.begin())) << "chip 1 follows chip 0";
    std::vector<std::uint16_t> one(kPerChip);
    ASSERT_EQ(h.getDacs(1, one.data(), kPerChip, 1), 0);
    EXPECT_EQ(one, chip1);

    // Writing all chips at once.
    for (int i = 0; i < 2 * kPerChip; ++i) all[i] = static_cast<std::uint16_t>(100 + i);
    ASSERT_EQ(h.setDacs(1, all.data(), 2 * kPerChip, -1), 0);
    ASSERT_EQ(h.getDacs(1, one.data(), kPerChip, 1), 0);
    // one[0] is chip 1's first DAC, which came from all[25], so it reads 100 + 25 = 125.
    EXPECT_EQ(one[0], 100 + kPerChip);

    // Refusals leave the values alone.
    std::vector<std::uint16_t> big(3 * kPerChip, 1);
    // 75 values exceed the 50 that device 1 holds.
    EXPECT_EQ(h.getDacs(1, big.data(), 3 * kPerChip, -1), -1) << "more values than the device has";
    EXPECT_EQ(h.getDacs(1, big.data(), kPerChip + 1, 0), -1) << "more values than one chip has";
    EXPECT_EQ(h.getDacs(1, big.data(), kPerChip, 2), -1) << "no chip 2";
    EXPECT_EQ(h.getDacs(0, big.data(), kPerChip, 1), -1) << "device 0 has one chip";
    std::vector<std::uint16_t> tooWide = one;
    // A value must fit the DAC's bit width: 256 needs 9 bits, while 8 bits hold at most 255.
    tooWide[3] = 256;  // IKrum is 8 bits wide
    EXPECT_EQ(h.setDacs(1, tooWide.data(), kPerChip, 1), -1);
    tooWide[3] = 255;
    // 511 is the largest 9-bit value, 2^9 - 1, so this write passes.
    tooWide[0] = 511;  // THL: 9 bits
    EXPECT_EQ(h.setDacs(1, tooWide.data(), kPerChip, 1), 0);

    // Restoring defaults brings back exactly the values read at the start of the test.
    ASSERT_EQ(h.setDefaultDacs(1), 0);
    ASSERT_EQ(h.getDacs(1, all.data(), 2 * kPerChip, -1), 0);
    EXPECT_EQ(all, defaults);
    EXPECT_EQ(h.refreshDacs(1), 0);
    EXPECT_EQ(h.refreshDacs(4), -1);
    // refreshDacs and setDefaultDacs are journalled by name with the device number; refreshDacs on
    // the unknown device 4 fails.
    EXPECT_EQ(host.journalLog().count("call", "refreshDacs 1"), 1u);
    EXPECT_EQ(host.journalLog().count("call", "setDefaultDacs 1"), 1u);
}

TEST_F(HostTest, AnalogLevelsFollowTheValuesAndCanBeForcedToMinusOne) {
    constexpr int kPerChip = 25;
    std::vector<std::uint16_t> values(2 * kPerChip);
    ASSERT_EQ(h.getDacs(1, values.data(), 2 * kPerChip, -1), 0);
    // Index 25 is chip 1's THL and index 27 is chip 1's Preamp.
    values[kPerChip + 0] = 0;    // chip 1 THL at the bottom
    values[kPerChip + 2] = 255;  // chip 1 Preamp at full scale
    ASSERT_EQ(h.setDacs(1, values.data(), 2 * kPerChip, -1), 0);

    std::vector<double> levels(2 * kPerChip);
    ASSERT_EQ(h.getDacsAnalog(1, levels.data(), 2 * kPerChip, -1), 0);
    // The test expects 0.1 for THL at code 0 and 1.2 for Preamp at code 255.
    EXPECT_DOUBLE_EQ(levels[kPerChip + 0], 0.1);
    EXPECT_DOUBLE_EQ(levels[kPerChip + 2], 1.2);
    for (double l : levels) EXPECT_NE(l, -1.0);

    // Index 28 = 25 + 3 is chip 1's IKrum; the override forces its analog level to -1.0 whatever
    // its code.
    ASSERT_EQ(host.setDacAnalogOverride(1, kPerChip + 3, -1.0), 0);
    std::vector<double> chip1(kPerChip);
    ASSERT_EQ(h.getDacsAnalog(1, chip1.data(), kPerChip, 1), 0);
    EXPECT_EQ(chip1[3], -1.0);
    double sensed = 0;
    // senseDac reports the forced -1.0 as well, so both analog reads honour the override.
    ASSERT_EQ(h.senseDac(1, &sensed, 1, 3, 1, 1), 0);
    EXPECT_EQ(sensed, -1.0);
    // std::nullopt removes the override, and the level follows the code again.
    ASSERT_EQ(host.setDacAnalogOverride(1, kPerChip + 3, std::nullopt), 0);
    ASSERT_EQ(h.getDacsAnalog(1, chip1.data(), kPerChip, 1), 0);
    EXPECT_NE(chip1[3], -1.0);
    // 50 is one past the last index, 49, so the override is refused.
    EXPECT_EQ(host.setDacAnalogOverride(1, 2 * kPerChip, -1.0), -1);

    // setDacAnalog picks the code whose level is nearest, on every chip.
    ASSERT_EQ(h.setDacAnalog(1, 2, 0.65), 0);
    std::uint16_t preamp[2 * kPerChip];
    ASSERT_EQ(h.getDacs(1, preamp, 2 * kPerChip, -1), 0);
    // setDacAnalog set DAC index 2, Preamp, on device 1 from a voltage; the test expects code 128
    // for 0.65 on both chips.
    EXPECT_EQ(preamp[2], 128);
    EXPECT_EQ(preamp[kPerChip + 2], 128);
}

// ---- hardware items -------------------------------------------------------------------------------------

TEST_F(HostTest, HardwareItemsReportTheBufferTheyNeedAndHonourWritability) {
    std::int32_t count = 0;
    ASSERT_EQ(h.getHwItemCount(0, &count), 0);
    std::map<std::string, std::int32_t> index;
    std::vector<std::uint8_t> buffer(1024);
    // getHwItemInfo fills info.value up to size bytes; when that is too small, it fails and writes
    // into size the number of bytes it needs.
    for (std::int32_t i = 0; i < count; ++i) {
        host::HwItemInfo info{};
        info.value = buffer.data();
        std::int32_t size = static_cast<std::int32_t>(buffer.size());
        if (h.getHwItemInfo(0, i, &info, &size) != 0) {
            // Too small: the host names the size it needs, and a second call with that much room succeeds.
            ASSERT_GT(size, 1024);
            buffer.resize(static_cast<std::size_t>(size));
            info.value = buffer.data();
            // The retry has a buffer of exactly the reported size and must succeed.
            ASSERT_EQ(h.getHwItemInfo(0, i, &info, &size), 0);
        }
        index[info.name] = i;
    }
    // Each of the four names must appear among the items.
    ASSERT_EQ(index.count("HV") + index.count("Temperature") + index.count("Firmware") + index.count("Spectrum"), 4u);

    host::HwItemInfo info{};
    std::vector<std::uint8_t> small(1024);
    info.value = small.data();
    std::int32_t size = 1024;
    // The spectrum is 1000 U16 values, 1000 × 2 = 2000 bytes, more than the 1024 offered, so the
    // call fails yet still reports type, count and size.
    EXPECT_EQ(h.getHwItemInfo(0, index["Spectrum"], &info, &size), -1);
    EXPECT_EQ(size, 2000);
    EXPECT_EQ(info.type, host::kU16);
    EXPECT_EQ(info.count, 1000);

    double hv = 0;
    // info is reset before each reuse so that no earlier buffer pointer carries over.
    info = {};
    info.value = &hv;
    size = sizeof hv;
    ASSERT_EQ(h.getHwItemInfo(0, index["HV"], &info, &size), 0);
    EXPECT_EQ(info.type, host::kDouble);
    EXPECT_TRUE(info.flags & host::kHwItemWritable);
    EXPECT_EQ(hv, 100.0);
    const double newHv = -80.5;
    // setHwItem takes exactly the item's byte size; the next read shows the new voltage.
    ASSERT_EQ(h.setHwItem(0, index["HV"], &newHv, sizeof newHv), 0);
    ASSERT_EQ(h.getHwItemInfo(0, index["HV"], &info, &size), 0);
    EXPECT_EQ(hv, -80.5);
    EXPECT_EQ(h.setHwItem(0, index["HV"], &newHv, 4), -1) << "wrong size";
    // Temperature is read-only and refuses the write.
    EXPECT_EQ(h.setHwItem(0, index["Temperature"], &newHv, sizeof newHv), -1) << "read-only";

    char firmware[64];
    info = {};
    info.value = firmware;
    size = sizeof firmware;
    ASSERT_EQ(h.getHwItemInfo(0, index["Firmware"], &info, &size), 0);
    EXPECT_EQ(info.type, host::kString);
    // For this string item, the reported size equals count × 4.
    EXPECT_EQ(size, info.count * 4);
    EXPECT_STREQ(firmware, "LMT2-FW 3.14");
    // count is one past the last item index.
    EXPECT_EQ(h.getHwItemInfo(0, count, &info, &size), -1);
    // Device 3 does not exist.
    EXPECT_EQ(h.getHwItemCount(3, &count), -1);
}

// ---- filters --------------------------------------------------------------------------------------------

TEST_F(HostTest, FilterChainsListTheirFiltersSizesFirst) {
    std::vector<std::string> chains;
    host::FilterChainInfo info{};
    std::int32_t index = 0;
    // getFirstFilterChain and getNextFilterChain update index and info, and they return non-zero
    // after the last chain, which ends the loop.
    for (std::int32_t r = h.getFirstFilterChain(&index, &info); r == 0; r = h.getNextFilterChain(&index, &info))
        chains.push_back(std::to_string(index) + "=" + info.firstName + ":" + info.secondName);
    EXPECT_THAT(chains, ElementsAre("1=Default:Hot pixel removal", "2=Default:Clusters", "3=2D:Smoothing"));

    host::FilterListInfo list{};
    // A first call with null ids and names only reports the count and the room the names need; the
    // second call, with buffers of those sizes, fills them.
    ASSERT_EQ(h.getChainFilters(2, &list), 0);
    ASSERT_EQ(list.count, 2);
    std::vector<std::int32_t> ids(static_cast<std::size_t>(list.count));
    std::vector<char> names(static_cast<std::size_t>(list.namesSize));
    list.ids = ids.data();
    list.names = names.data();
    ASSERT_EQ(h.getChainFilters(2, &list), 0);
    EXPECT_THAT(ids, ElementsAre(2, 3));
    // The filter names come back as one text joined by '|', in the order of the ids.
    EXPECT_STREQ(names.data(), "HotPixelRemover|ClusterFinder");

    // 5 bytes cannot hold the 29-character joined name, so the call fails.
    list.namesSize = 5;  // too little room
    EXPECT_EQ(h.getChainFilters(2, &list), -1);
    host::FilterListInfo none{};
    // Chain 9 does not exist.
    EXPECT_EQ(h.getChainFilters(9, &none), -1);
}

TEST_F(HostTest, FilterParametersAreTypedAndWritable) {
    std::int32_t count = 0;
    // Parameter index -1 with null info reports only how many parameters there are, here 4.
    ASSERT_EQ(h.getFilterParam(2, -1, nullptr, &count), 0);
    EXPECT_EQ(count, 4);

    struct Expect {
        std::int32_t param;
        const char* name;
        std::int32_t type;
        std::int32_t count;
    };
    for (const Expect& e : {Expect{0, "Threshold", host::kI32, 1}, Expect{1, "Sigma", host::kDouble, 1},
                            Expect{2, "Enabled", host::kBool, 1}, Expect{3, "MaskFile", host::kString, 16}}) {
        host::FilterParamInfo info{};
        std::uint8_t value[1024] = {};
        info.value = value;
        std::int32_t size = sizeof value;
        ASSERT_EQ(h.getFilterParam(2, e.param, &info, &size), 0);
        EXPECT_STREQ(info.name, e.name);
        EXPECT_EQ(info.type, e.type);
        EXPECT_EQ(info.count, e.count);
        // size comes back as count × the type's byte size, for example 16 × valueTypeSize(kString)
        // for MaskFile.
        EXPECT_EQ(size, e.count * sim::valueTypeSize(e.type));
    }

    // Type and count without a buffer, then a write of exactly that many bytes.
    host::FilterParamInfo info{};
    std::int32_t size = 0;
    // With info.value null, the call still succeeds and reports the 8 bytes the double needs.
    ASSERT_EQ(h.getFilterParam(2, 1, &info, &size), 0);
    EXPECT_EQ(size, 8);
    const double sigma = 2.75;
    // A write must supply exactly that byte count; 4 bytes are refused below.
    ASSERT_EQ(h.setFilterParam(2, 1, &sigma, sizeof sigma), 0);
    double back = 0;
    info.value = &back;
    ASSERT_EQ(h.getFilterParam(2, 1, &info, &size), 0);
    EXPECT_EQ(back, 2.75);
    EXPECT_EQ(h.setFilterParam(2, 1, &sigma, 4), -1);
    // Parameter 4 is past the last of the four parameters 0..3.
    EXPECT_EQ(h.setFilterParam(2, 4, &sigma, 8), -1);
    EXPECT_EQ(h.setFilterParam(1, 0, &sigma, 8), -1);

    // The U16 array needs more than 1024 bytes: reported, not copied into a short buffer.
    std::uint8_t shortBuffer[1024];
    std::memset(shortBuffer, 0xAB, sizeof shortBuffer);
    info = {};
    info.value = shortBuffer;
    size = sizeof shortBuffer;
    // Parameter 1 here needs 1200 bytes, 600 U16 values, more than the 1024 offered; the call
    // returns 0 and reports the size but copies nothing, so the 0xAB fill stays.
    ASSERT_EQ(h.getFilterParam(4, 1, &info, &size), 0);
    EXPECT_EQ(size, 1200);
    EXPECT_EQ(info.type, host::kU16);
    EXPECT_EQ(shortBuffer[0], 0xAB);
}

// ---- the function catalogue -----------------------------------------------------------------------------

TEST_F(HostTest, CatalogueListsTypedFunctionsThatCallFunctionRuns) {
    std::map<std::string, host::FunctionInfo> functions;
    host::FunctionInfo info{};
    std::intptr_t iterator = 0;
    // Each entry is stored under "module.function"; the loop stops at the first non-zero return.
    for (std::int32_t r = h.getFirstFunction(&iterator, &info); r == 0; r = h.getNextFunction(&iterator, &info))
        functions[std::string(info.module) + "." + info.function] = info;
    // Once the end has been reached, asking again still returns -1.
    EXPECT_EQ(h.getNextFunction(&iterator, &info), -1);

    for (const char* name : {"dtxctrlui.SetAcqPars", "jdtxctrlui.GetAcqProgress", "dtxctrlui.StartAcq",
                             "usbswitch.EnableDevice", "dtxmgr.GetVersion", "mathx.Add", "mathx.Scale", "dtxmgr.Echo"})
        EXPECT_EQ(functions.count(name), 1u) << name;
    // SetRawOutput carries a text pointer in its record and is left out of the catalogue.
    EXPECT_EQ(functions.count("dtxctrlui.SetRawOutput"), 0u) << "text-pointer records are not offered for marshalling";

    const host::FunctionInfo& add = functions["mathx.Add"];
    EXPECT_EQ(add.inputCount, 2);
    EXPECT_EQ(add.outputCount, 1);
    EXPECT_EQ(add.inputs[0].type, host::kI32);
    EXPECT_EQ(add.outputs[0].type, host::kI32);
    // Add has one output parameter of three I32 values.
    EXPECT_EQ(add.outputs[0].count, 3);
    std::int32_t operands[2] = {7, -3};
    std::int32_t results[3] = {};
    ASSERT_EQ(h.callFunction("mathx", "Add", operands, results), 0);
    // The expected results equal 7 + (-3), 7 - (-3) and 7 × (-3).
    EXPECT_THAT(results, ElementsAre(4, 10, -21));

    EXPECT_EQ(functions["dtxmgr.GetVersion"].outputs[0].type, host::kChar);
    char version[32];
    // GetVersion takes no input and writes a char text into the output buffer.
    ASSERT_EQ(h.callFunction("dtxmgr", "GetVersion", nullptr, version), 0);
    EXPECT_STREQ(version, "Corvane simulated host 2.0");

    char text[32] = "hello", upper[32] = {};
    ASSERT_EQ(h.callFunction("dtxmgr", "Echo", text, upper), 0);
    // Echo returns the input text in upper case.
    EXPECT_STREQ(upper, "HELLO");

    // A listed block function's typed parameters are exactly its record: marshalling them byte by byte works.
    const host::FunctionInfo& setAcq = functions["dtxctrlui.SetAcqPars"];
    // SetAcqPars lists four typed inputs; the test packs device, type, frame count and time in
    // that order, with no padding.
    ASSERT_EQ(setAcq.inputCount, 4);
    std::vector<std::uint8_t> marshalled;
    const std::int32_t device = 1, type = 2, frames = 40;
    const double seconds = 0.25;
    auto append = [&](const void* p, std::size_t n) {
        marshalled.insert(marshalled.end(), static_cast<const std::uint8_t*>(p),
                          static_cast<const std::uint8_t*>(p) + n);
    };
    append(&device, 4), append(&type, 4), append(&frames, 4), append(&seconds, 8);
    std::size_t expected = 0;
    for (int i = 0; i < setAcq.inputCount; ++i)
        expected += static_cast<std::size_t>(setAcq.inputs[i].count * sim::valueTypeSize(setAcq.inputs[i].type));
    // 4 + 4 + 4 + 8 = 20 bytes must equal the sum of count × type size over the four inputs, so
    // the listed types describe the record byte for byte.
    ASSERT_EQ(expected, marshalled.size());
    ASSERT_EQ(h.callFunction("dtxctrlui", "SetAcqPars", marshalled.data(), nullptr), 0);
    host::AcqPars acq{};
    std::int32_t dev = 1;
    // Reading device 1 back shows the packed bytes were taken as the SetRecord of device 1.
    ASSERT_EQ(h.callFunction("dtxctrlui", "GetAcqPars", &dev, &acq), 0);
    EXPECT_EQ(acq.acqType, 2);
    EXPECT_EQ(acq.acqCount, 40);
    EXPECT_EQ(acq.acqTime, 0.25);
}

}  // namespace
