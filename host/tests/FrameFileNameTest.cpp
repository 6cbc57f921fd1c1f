// The host's frame-file naming rule: the one table of names that the simulated host writes and telectl rebuilds.
#include <gtest/gtest.h>

#include <string>

#include "host/FrameFileName.h"

namespace {

TEST(FrameFileName, DecimalDigits) {
    const struct { std::uint32_t n, digits; } cases[] = {{0, 1}, {9, 1}, {10, 2}, {99, 2}, {100, 3}, {4294967295u, 10}};
    for (const auto& c : cases) EXPECT_EQ(host::decimalDigits(c.n), c.digits) << c.n;
}

TEST(FrameFileName, NumberedPattern) {
    const struct {
        const char* base;
        long long number;
        std::uint32_t width;
        const char* infix;
        const char* suffix;
        std::string expected;
    } cases[] = {
        {"C:\\data\\run.txt", 4, 1, "", "", "C:\\data\\run4.txt"},
        {"C:\\data\\run.txt", 3, 4, "_r", "_", "C:\\data\\run_r0003_.txt"},
        {"run", -1, 3, "", "", "run-01"},
        {"a.b", -1, 3, "", "", "a-01.b"},
        {"run", -12, 1, "", "", "run-12"},
        {"run.a.b", 7, 0, "", "", "run.a7.b"},
        {"C:\\d.x\\run", 5, 2, "", "", "C:\\d.x\\run05"},  // the point before the last backslash is no extension
        {"C:\\data\\", 3, 4, "", "", "C:\\data\\0003"},
        {"", 0, 0, "", "", "0"},
        {"r", 1, 1000, "", "", "r" + std::string(39, '0') + "1"},  // never padded beyond the widest served
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::numberedName(c.base, c.number, c.width, c.infix, c.suffix), c.expected) << c.base;
}

TEST(FrameFileName, NamesFollowTheRepetitionAndFrameRules) {
    struct Case {
        const char* fileName;
        host::AcqPars acq;        // type, count, time
        host::AcqRepeat repeat;   // enabled, count, delay
        host::RepOutputPars out;  // output type, digits, start
        long long repetition, frame;
        const char* frameName;
        const char* picture;
    };
    const Case cases[] = {
        {"C:\\data\\run.txt", {0, 10, 1}, {0, 1, 0}, {0, 4, 0}, 3, 4, "C:\\data\\run4.txt", "C:\\data\\run4.png"},
        {"C:\\data\\run.txt",
         {0, 10, 1},
         {1, 5, 0},
         {0, 4, 0},
         3,
         4,
         "C:\\data\\run_r0003_4.txt",
         "C:\\data\\run_r0003_4.png"},
        {"C:\\data\\run.txt",
         {1, 10, 1},
         {1, 5, 0},
         {0, 4, 0},
         3,
         4,
         "C:\\data\\run_r00034.txt",
         "C:\\data\\run_r00034.png"},
        {"C:\\data\\run.txt",
         {0, 10, 1},
         {1, 5, 0},
         {1, 4, 0},
         3,
         4,
         "C:\\data\\0003\\run4.txt",
         "C:\\data\\0003\\run4.png"},
        // Separated directories need repetitions; any output type but 1 is the file suffix.
        {"C:\\data\\run.txt", {0, 10, 1}, {0, 5, 0}, {1, 4, 0}, 3, 4, "C:\\data\\run4.txt", "C:\\data\\run4.png"},
        {"C:\\data\\run.txt",
         {0, 10, 1},
         {1, 5, 0},
         {2, 4, 0},
         3,
         4,
         "C:\\data\\run_r0003_4.txt",
         "C:\\data\\run_r0003_4.png"},
        {"C:\\data\\run.txt",
         {0, 10, 1},
         {1, 5, 0},
         {-1, 4, 0},
         3,
         4,
         "C:\\data\\run_r0003_4.txt",
         "C:\\data\\run_r0003_4.png"},
        {"C:\\data\\run.txt", {0, 100, 1}, {0, 1, 0}, {0, 0, 0}, 0, 4, "C:\\data\\run04.txt", "C:\\data\\run04.png"},
        // AcqCount 0: frame numbers ten digits wide.
        {"run.dat", {0, 0, 1}, {0, 1, 0}, {0, 0, 0}, 0, 5, "run0000000005.dat", "run0000000005.png"},
        // Before any frame completed the frame number is -1.
        {"C:\\data\\run.txt", {0, 10, 1}, {0, 1, 0}, {0, 4, 0}, 0, -1, "C:\\data\\run-1.txt", "C:\\data\\run-1.png"},
        {"C:\\data\\run.txt",
         {0, 1000, 1},
         {0, 1, 0},
         {0, 4, 0},
         0,
         -1,
         "C:\\data\\run-01.txt",
         "C:\\data\\run-01.png"},
        // Repetition digits from RepeatCount when none are set, 4 for endless repeats.
        {"run.txt", {2, 10, 1}, {1, 12, 0}, {0, 0, 0}, 7, 1, "run_r071.txt", "run_r071.png"},
        {"run.txt", {2, 10, 1}, {1, 0, 0}, {0, 0, 0}, 7, 1, "run_r00071.txt", "run_r00071.png"},
        {"C:\\data\\run.txt",
         {0, 10, 1},
         {1, 250, 0},
         {1, 0, 0},
         3,
         4,
         "C:\\data\\003\\run4.txt",
         "C:\\data\\003\\run4.png"},
        // No extension (a dot before the last backslash does not count): the picture loses three characters.
        {"C:\\my.dir\\run", {0, 10, 1}, {0, 1, 0}, {0, 0, 0}, 0, 4, "C:\\my.dir\\run4", "C:\\my.dir\\rpng"},
        // Separated directories without any backslash keep the name as the directory.
        {"run.txt", {0, 10, 1}, {1, 5, 0}, {1, 2, 0}, 1, 0, "run.txt\\01\\run0.txt", "run.txt\\01\\run0.png"},
        {"ab", {0, 10, 1}, {0, 1, 0}, {0, 4, 0}, 0, 0, "ab0", "png"},
        {"", {0, 10, 1}, {0, 1, 0}, {0, 4, 0}, 0, 0, "0", "0"},  // too short to take the extension
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frameName);
        const host::FrameNaming naming(c.fileName, c.acq, c.repeat, c.out);
        const std::string name = naming.frameName(c.repetition, c.frame);
        EXPECT_EQ(name, c.frameName);
        EXPECT_EQ(host::pictureName(name), c.picture);
    }
}

TEST(FrameFileName, LongNamesAreCutAt511Characters) {
    const std::string longName = "C:\\" + std::string(600, 'x') + ".txt";
    const host::FrameNaming naming(longName, {0, 10, 1}, {1, 1, 0}, {0, 4, 0});
    const std::string picture = host::pictureName(naming.frameName(3, 4));
    EXPECT_EQ(picture.size(), 511u);
    EXPECT_EQ(picture, longName.substr(0, 508) + "png");
}

TEST(FrameFileName, TheNamesAreFixedWhenTheRunStarts) {
    host::AcqPars acq{0, 10, 1};
    host::AcqRepeat repeat{1, 5, 0};
    host::RepOutputPars out{0, 4, 0};
    const host::FrameNaming naming("run.txt", acq, repeat, out);
    acq = {1, 1000, 1};
    repeat = {0, 0, 0};
    out = {1, 9, 0};
    EXPECT_EQ(naming.frameName(3, 4), "run_r0003_4.txt");
}

}  // namespace
