/*
 * Checks loadHexImage against a table of files: each row gives the content, the return code, the
 * one error text or none, the line count and, on success, the highest address and the nonzero
 * bytes. The parameterized test writes each content to a temporary file and loads it into an image
 * filled with 0xEE and given highestAddress 1234, so a byte left unwritten, or a highestAddress
 * written on failure, shows up. Separate tests cover the bytes kept before an address overflow,
 * paths that cannot be read, the burnertool text set and a full 65,536-byte round trip.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "Support.h"
#include "flasher/HexImage.h"

namespace flasher {
namespace {

using test::Message;
using test::Recorder;
using test::TempDir;

// One table row. Every address not listed in bytes must read zero after a successful load; highest
// stays -1 where the row does not check it.
struct HexCase {
    const char* name;
    std::string content;
    int code;
    std::string error;                            // text reported with kind 2; empty: nothing reported
    int lines;                                    // line count
    int highest = -1;                             // checked on success when >= 0
    std::vector<std::pair<int, int>> bytes = {};  // address, value (checked on success)
};

// Lets gtest print a failing parameter by its case name instead of dumping the struct.
void PrintTo(const HexCase& c, std::ostream* os) {
    *os << c.name;
}

std::string repeat(char c, std::size_t n) {
    return std::string(n, c);
}

const std::vector<HexCase>& cases() {
    static const std::vector<HexCase> all = {
        {"EmptyFile", "", 0, "", 0, 0},
        {"OnlyEndRecord", ":00000001FF\n", 0, "", 1, 0},
        {"WrongChecksumAccepted", ":0100000041FF\n:00000001FF\n", 0, "", 2, 0, {{0, 0x41}}},
        {"LowerCaseEverywhere", ":02fffe00abcdff\n:00000001ff\n", 0, "", 2, 0xFFFF, {{0xFFFE, 0xAB}, {0xFFFF, 0xCD}}},
        {"ExtendedAddressRecordIsData",
         ":020000040000FA\n:01000200AA53\n:00000001FF\n",
         0,
         "",
         3,
         2,
         {{0, 0}, {1, 0}, {2, 0xAA}}},
        {"LaterWriteWins", ":0100100011DE\n:0100100022CD\n", 0, "", 2, 0x10, {{0x10, 0x22}}},
        {"GapsStayZero", ":0100200077FF\n", 0, "", 1, 0x20, {{0x1F, 0}, {0x20, 0x77}}},
        {"ZeroLengthRecordStoresNothing", ":00123400BA\n", 0, "", 1, 0},
        {"MissingEndRecordLoadsToLastLine", ":0100050099FF\n", 0, "", 1, 5, {{5, 0x99}}},
        {"LinesAfterEndAreNotRead", ":0100000041FF\n:00000001FF\ngarbage\n\n:ZZ\n", 0, "", 2, 0, {{0, 0x41}}},
        {"CrLfLineEnds", ":0100000041BE\r\n:0100010042BC\r\n:00000001FF\r\n", 0, "", 3, 1, {{0, 0x41}, {1, 0x42}}},
        {"FieldsReadLikeScanfHex", ": 1000000AAFF\n:011G000055FF\n", 0, "", 2, 1, {{0, 0xAA}, {1, 0x55}}},
        {"ChecksumCutByLineEnd", ":0100000041F\n", 0, "", 1, 0, {{0, 0x41}}},
        {"AddressOverflowMidRecord", ":04FFFE0001020304F5\n", -7, "Bad file format (address overflow).", 1},
        {"SignedAddressOverflows", ":01-00100AAFF\n", -7, "Bad file format (address overflow).", 1},
        {"SignedLengthRunsOutOfData", ":-1000000AAFF\n", -6, "Bad file format (bad data).", 1},
        {"BlankLineBeforeEnd", ":0100000041FF\n\n:00000001FF\n", -2, "Bad file format (missing ':')", 2},
        {"NoColon", "0100000041FF\n", -2, "Bad file format (missing ':')", 1},
        {"BinaryGarbage", std::string("\x7f\x45\x4c\x46\x02\x01\x00\xff", 8), -2, "Bad file format (missing ':')", 1},
        {"ColonThenNul", std::string(":\0\xff\n", 4), -3, "Bad file format (bad record length).", 1},
        {"BadLength", ":G1000000\n", -3, "Bad file format (bad record length).", 1},
        {"OnlyColon", ":\n", -3, "Bad file format (bad record length).", 1},
        {"BadAddress", ":01G0000041FF\n", -4, "Bad file format (bad address).", 1},
        {"AddressPastLineEnd", ":01\n", -4, "Bad file format (bad address).", 1},
        {"BadType", ":010000G041FF\n", -5, "Bad file format (bad data type).", 1},
        {"BadData", ":01000000G1FF\n", -6, "Bad file format (bad data).", 1},
        {"FewerDataBytesThanClaimed", ":040000000102\n", -6, "Bad file format (bad data).", 1},
        {"OnlyChecksumMissing", ":0100000041\n", -8, "Bad file format (checksum).", 1},
        {"BadChecksumField", ":0100000041G0\n", -8, "Bad file format (checksum).", 1},
        {"ErrorAfterGoodLines", ":0100000041FF\n:0100010042FF\n:01000200\n", -6, "Bad file format (bad data).", 3},
        // Lines are read 1,999 characters at a time.
        {"Line1999IsOneLine",
         ":0100100055FF" + repeat('x', 1999 - 13) + "\n:00000001FF\n",
         0,
         "",
         2,
         0x10,
         {{0x10, 0x55}}},
        {"Line1999WithCrLfIsOneLine",
         ":0100100055FF" + repeat('x', 1999 - 13) + "\r\n:00000001FF\n",
         0,
         "",
         2,
         0x10,
         {{0x10, 0x55}}},
        {"Line2000RestIsALineOfItsOwn", ":0100100055FF" + repeat('x', 2000 - 13) + "\n:00000001FF\n", -2,
         "Bad file format (missing ':')", 2},
        {"LongLineRestBeginningWithColon",
         ":0100100055FF" + repeat('x', 1999 - 13) + ":0100200066FF\n:00000001FF\n",
         0,
         "",
         3,
         0x20,
         {{0x10, 0x55}, {0x20, 0x66}}},
        {"VeryLongLine", ":0100100055FF" + repeat('y', 5000) + "\n", -2, "Bad file format (missing ':')", 2},
    };
    return all;
}

class HexCases : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexCases, CodeTextLinesAndImage) {
    const HexCase& c = GetParam();
    TempDir dir;
    std::string path = dir.file("f.hex", c.content);
    Recorder rec;
    auto image = std::make_unique<FirmwareImage>();
    image->bytes.fill(0xEE);  // the loader must clear it
    // A sentinel that any failed load must leave alone, checked below.
    image->highestAddress = 1234;

    int code = loadHexImage(path, *image, rec.sink());

    EXPECT_EQ(code, c.code);
    if (c.error.empty()) {
        EXPECT_TRUE(rec.messages.empty());
    } else {
        EXPECT_EQ(rec.messages, (std::vector<Message>{{kindError, c.error}}));
    }
    // Checked even on failure: the count runs up to and including the line that failed.
    EXPECT_EQ(image->lineCount, c.lines);
    if (c.code != 0) {
        EXPECT_EQ(image->highestAddress, 1234) << "written only on success";
        return;
    }
    if (c.highest >= 0) {
        EXPECT_EQ(image->highestAddress, c.highest);
    }
    // All zeros except the listed pairs. The loop stops at the first mismatch, so a bad load gives
    // one failure rather than up to 65,536.
    std::vector<std::uint8_t> expected(kImageSize, 0);
    for (auto [address, value] : c.bytes) expected[address] = static_cast<std::uint8_t>(value);
    for (std::size_t a = 0; a < kImageSize; ++a) {
        if (image->bytes[a] != expected[a]) {
            ADD_FAILURE() << "byte at " << a << " is " << int(image->bytes[a]) << ", expected " << int(expected[a]);
            break;
        }
    }
}

// Each case's name becomes its test name, so names must be plain identifiers.
INSTANTIATE_TEST_SUITE_P(Loader, HexCases, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The record overflows after two of its four bytes: those two stay stored although the load fails.
TEST(HexImage, AddressOverflowStoresTheBytesBeforeIt) {
    TempDir dir;
    auto image = std::make_unique<FirmwareImage>();
    EXPECT_EQ(loadHexImage(dir.file("f.hex", ":04FFFE0001020304F5\n"), *image, {}), hexAddressOverflow);
    EXPECT_EQ(image->bytes[0xFFFE], 0x01);
    EXPECT_EQ(image->bytes[0xFFFF], 0x02);
}

// A missing file and a directory both give hexCannotOpen. The default texts report nothing for it,
// which matches the -1 rule the fuzz target checks; the burnertool texts report one error.
TEST(HexImage, FilesThatCannotBeReadGiveMinusOne) {
    TempDir dir;
    auto image = std::make_unique<FirmwareImage>();
    for (const std::string& path : {(dir.path() / "missing.hex").string(), dir.path().string()}) {
        Recorder loader, burner;
        EXPECT_EQ(loadHexImage(path, *image, loader.sink()), hexCannotOpen) << path;
        EXPECT_TRUE(loader.messages.empty()) << path;
        EXPECT_EQ(loadHexImage(path, *image, burner.sink(), HexTexts::burnertool), hexCannotOpen) << path;
        EXPECT_EQ(burner.messages, (std::vector<Message>{{kindError, "Error - cant open file"}})) << path;
    }
#ifndef _WIN32
    // A mode-0 file would still open for root, so this case only runs for other users.
    if (::geteuid() != 0) {  // root reads anything
        std::string locked = dir.file("locked.hex", ":00000001FF\n");
        ::chmod(locked.c_str(), 0);
        EXPECT_EQ(loadHexImage(locked, *image, {}), hexCannotOpen);
    }
#endif
}

// Under burnertool, the missing-colon text ends with a period and the bad-data text matches the
// default one.
TEST(HexImage, WindowProgramTextsDifferOnlyInTheMissingColonStop) {
    TempDir dir;
    auto image = std::make_unique<FirmwareImage>();
    Recorder colon, data;
    EXPECT_EQ(loadHexImage(dir.file("a.hex", "\n"), *image, colon.sink(), HexTexts::burnertool), hexMissingColon);
    EXPECT_EQ(colon.messages, (std::vector<Message>{{kindError, "Bad file format (missing ':')."}}));
    EXPECT_EQ(loadHexImage(dir.file("b.hex", ":01000000G1\n"), *image, data.sink(), HexTexts::burnertool), hexBadData);
    EXPECT_EQ(data.messages, (std::vector<Message>{{kindError, "Bad file format (bad data)."}}));
}

// An LCG fills all 65,536 addresses, so highestAddress must reach 0xFFFF and every byte must come
// back unchanged.
TEST(HexImage, FullImageRoundTrips) {
    std::vector<std::uint8_t> bytes(kImageSize);
    std::uint32_t x = 12345;
    for (auto& b : bytes) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
    TempDir dir;
    auto image = std::make_unique<FirmwareImage>();
    ASSERT_EQ(loadHexImage(dir.file("full.hex", test::hexFileOf(bytes)), *image, {}), 0);
    EXPECT_EQ(image->highestAddress, 0xFFFF);
    // The number of lines hexFileOf writes for 65,536 bytes, end record included.
    EXPECT_EQ(image->lineCount, 4097);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image->bytes.begin()));
}

}  // namespace
}  // namespace flasher
