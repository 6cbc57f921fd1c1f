/*
 * Checks the text files written and read during equalization, against a temporary working
 * directory. Matrix files hold one tab-ended line per row, led by the row number; list files hold
 * one value per line; both append on every write. Names come from printf-style formats and are cut
 * to 511 characters. Reading a list accepts any whitespace, stops at the first non-number and
 * reports whether the whole map was filled. Failing writes and closes are injected through
 * setFileOps, which each case resets to nullptr.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "jplugins/lib/trimlib/EdgeStats.h"
#include "jplugins/lib/trimlib/OutputFiles.h"

namespace trimlib {
namespace {

using test::FailingOps;
using test::inTextMode;
using test::readFile;
using test::TempCwd;

// n values of 0, each followed by a tab, as the matrix writer ends every value.
std::string zeros(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "0\t";
    return s;
}

TEST(OutputFiles, MatrixFileHasOneTabEndedLinePerRowAndAppends) {
    TempCwd cwd;
    std::vector<std::uint32_t> map(kPixels, 0);
    map[5 * 256 + 0] = 7;
    map[5 * 256 + 255] = 511;
    // The largest 32-bit count checks that values are written in full, unsigned.
    map[255 * 256 + 1] = 4294967295u;
    EXPECT_EQ(writeMatrixFile(map.data(), "%s_noiseThr1.txt", "dev"), "");

    std::string expected;
    for (int r = 0; r < 256; ++r) {
        if (r == 5) {
            expected += "5\t7\t" + zeros(254) + "511\t\n";
        } else if (r == 255) {
            expected += "255\t0\t4294967295\t" + zeros(254) + "\n";
        } else {
            expected += std::to_string(r) + "\t" + zeros(256) + "\n";
        }
    }
    expected = inTextMode(expected);
    const std::string once = readFile("dev_noiseThr1.txt");
    EXPECT_EQ(once, expected);
    // The line of row 5, found between its leading "\n5\t" and the next row's start: one tab after
    // the row number and one after each of the 256 values makes 257.
    const std::string row5 = once.substr(once.find("\n5\t") + 1, once.find("\n6\t") - once.find("\n5\t"));
    EXPECT_EQ(std::count(row5.begin(), row5.end(), '\t'), 257);

    // Writing the same map again appends rather than replacing, so the file holds the text twice.
    EXPECT_EQ(writeMatrixFile(map.data(), "%s_noiseThr1.txt", "dev"), "");
    EXPECT_EQ(readFile("dev_noiseThr1.txt"), expected + expected);
}

TEST(OutputFiles, ListFileHasOneValuePerLineAndAppends) {
    TempCwd cwd;
    std::vector<std::uint32_t> map(kPixels, 511);
    map[0] = 0;
    map[65535] = 12;
    EXPECT_EQ(writeListFile(map.data(), "%s_step%d.txt", "dev", 7), "");
    std::string expected = "0\n";
    for (int i = 1; i < 65535; ++i) expected += "511\n";
    expected += "12\n";
    expected = inTextMode(expected);
    EXPECT_EQ(readFile("dev_step7.txt"), expected);
    EXPECT_EQ(writeListFile(map.data(), "%s_step%d.txt", "dev", 7), "");
    EXPECT_EQ(readFile("dev_step7.txt"), expected + expected);
}

TEST(OutputFiles, AFileThatCannotBeOpenedIsSkipped) {
    TempCwd cwd;
    std::vector<std::uint32_t> map(kPixels, 1);
    // A file that cannot be opened is not reported, since the answer is "", and no directory is
    // created for it.
    EXPECT_EQ(writeListFile(map.data(), "%s/x.txt", "no-such-directory"), "");
    EXPECT_EQ(writeMatrixFile(map.data(), "%s/x.txt", "no-such-directory"), "");
    EXPECT_FALSE(std::filesystem::exists("no-such-directory"));
}

TEST(OutputFiles, LongNamesAreCutTo509CharactersAndTwoDots) {
    // 507 + 4 = 511 characters are kept whole. 508 + 4 = 512 are cut to the first 509 characters,
    // 508 a's and "_", followed by "..", again 511 characters.
    const std::string p511(507, 'a');  // + "_x.t" = 511 characters: kept
    EXPECT_EQ(outputFileName("%s_x.t", p511.c_str()), p511 + "_x.t");
    const std::string p512(508, 'a');  // 512 characters: cut
    const std::string cut = outputFileName("%s_x.t", p512.c_str());
    EXPECT_EQ(cut, std::string(508, 'a') + "_" + "..");
    EXPECT_EQ(cut.size(), 511u);
    EXPECT_EQ(outputFileName("%s_noiseOpt%d.txt", "D", 3), "D_noiseOpt3.txt");
}

TEST(OutputFiles, ListFilesReadTabsBlanksAndLinesAlike) {
    TempCwd cwd;
    std::string oneLine, perLine;
    for (int i = 0; i < kPixels; ++i) {
        // Values 0 to 511 repeat, so index 511 holds 511 and index 512 starts again at 0.
        oneLine += std::to_string(i % 512) + (i % 3 == 0 ? "\t" : " ");
        perLine += std::to_string(i % 512) + "\n";
    }
    std::ofstream("a.txt") << oneLine;
    std::ofstream("b.txt") << perLine;
    std::vector<std::uint32_t> a(kPixels, 9), b(kPixels, 9);
    EXPECT_TRUE(readListFile(a.data(), "%s.txt", "a"));
    EXPECT_TRUE(readListFile(b.data(), "%s.txt", "b"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[511], 511u);
    EXPECT_EQ(a[512], 0u);
}

TEST(OutputFiles, ShortOrMissingListFilesLeaveTheRestOfTheMap) {
    TempCwd cwd;
    std::ofstream("short.txt") << "5\n6\r\n7 x 8\n";
    std::vector<std::uint32_t> m(kPixels, 42);
    // The values 5 and 6 are read, the carriage return being skipped as whitespace, then 7, and
    // reading stops at "x"; fewer than kPixels values make the answer false.
    EXPECT_FALSE(readListFile(m.data(), "%s", "short.txt"));
    EXPECT_EQ(m[0], 5u);
    EXPECT_EQ(m[1], 6u);
    EXPECT_EQ(m[2], 7u);
    EXPECT_EQ(m[3], 42u);  // reading stops at the first text that is no number

    std::vector<std::uint32_t> untouched(kPixels, 42);
    EXPECT_FALSE(readListFile(untouched.data(), "%s", "missing.txt"));
    EXPECT_EQ(untouched, std::vector<std::uint32_t>(kPixels, 42));
}

TEST(OutputFiles, MakeDirectoriesCreatesEveryLeadingDirectoryButNotTheLastPart) {
    TempCwd cwd;
    std::filesystem::create_directories("Equalization/SPM");  // existing parts are fine
    // The last part is taken as a file name, so W7_C4 itself is not created.
    makeDirectories("Equalization/SPM/HGM/NoiseFloor/THL/W7_C4");
    EXPECT_TRUE(std::filesystem::is_directory("Equalization/SPM/HGM/NoiseFloor/THL"));
    EXPECT_FALSE(std::filesystem::exists("Equalization/SPM/HGM/NoiseFloor/THL/W7_C4"));

    // Only the first 511 characters take part.
    std::string deep;
    for (int i = 0; i < 255; ++i) deep += "a/";
    // 255 times "a/" is 510 characters, so b is character 511 and lies within the limit while its
    // separator does not.
    deep += "b/c";  // the separator after b is character 512
    makeDirectories(deep);
    // The directories up to the 255th a, the first 509 characters, exist; b is not created.
    EXPECT_TRUE(std::filesystem::is_directory(deep.substr(0, 509)));
    EXPECT_FALSE(std::filesystem::exists(deep.substr(0, 511)));
}

TEST(OutputFiles, AFailedWriteOrCloseNamesTheFileAndLeavesItAsItWas) {
    TempCwd cwd;
    std::vector<std::uint32_t> map(kPixels, 9);
    ASSERT_EQ(writeListFile(map.data(), "%s_step1.txt", "dev"), "");
    const std::string whole = readFile("dev_step1.txt");
    for (const bool closeFails : {false, true}) {
        SCOPED_TRACE(closeFails ? "close" : "write");
        FailingOps ops;
        (closeFails ? ops.failClose : ops.failWrite) = 1;
        setFileOps(&ops);
        map[0] = 10;
        // An existing file keeps its earlier map whole; a new one is not left behind.
        EXPECT_EQ(writeListFile(map.data(), "%s_step1.txt", "dev"), "dev_step1.txt");
        EXPECT_EQ(readFile("dev_step1.txt"), whole);
        EXPECT_EQ(writeMatrixFile(map.data(), "%s_noiseThr1.txt", "dev"), "");
        EXPECT_EQ(writeMatrixFile(map.data(), "%s_new.txt", "dev"), "");
        setFileOps(nullptr);
    }
    FailingOps ops;
    ops.failWrite = 1;
    setFileOps(&ops);
    // A new file whose write fails is named in the answer and removed, as the next check shows.
    EXPECT_EQ(writeMatrixFile(map.data(), "%s_fresh.txt", "dev"), "dev_fresh.txt");
    setFileOps(nullptr);
    EXPECT_FALSE(std::filesystem::exists("dev_fresh.txt"));
    // The next write appends to the whole file.
    EXPECT_EQ(writeListFile(map.data(), "%s_step1.txt", "dev"), "");
    EXPECT_EQ(readFile("dev_step1.txt").substr(0, whole.size()), whole);
    // Only the first map and this appended one are in the file: 2 x 65536 lines.
    EXPECT_EQ(test::lineCount("dev_step1.txt"), 2u * kPixels);
}

}  // namespace
}  // namespace trimlib
