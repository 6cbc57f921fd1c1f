#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "plugins/telectl/devices/Base64.h"
#include "plugins/telectl/devices/FrameFileName.h"

namespace {

namespace fs = std::filesystem;

TEST(FrameFileName, Digits) {
    const struct {
        std::uint32_t n;
        std::uint32_t digits;
    } cases[] = {{0, 1}, {9, 1}, {10, 2}, {99, 2}, {100, 3}, {4294967295u, 10}};
    for (const auto& c : cases) EXPECT_EQ(telectl::digits(c.n), c.digits) << c.n;
}

TEST(FrameFileName, NumberedPattern) {
    const struct {
        const char* base;
        long long number;
        int width;
        const char* infix;
        const char* suffix;
        const char* expected;
    } cases[] = {
        {"C:\\data\\run.txt", 4, 1, "", "", "C:\\data\\run4.txt"},
        {"C:\\data\\run.txt", 3, 4, "_r", "_", "C:\\data\\run_r0003_.txt"},
        {"run", -1, 3, "", "", "run-01"},
        {"run", -12, 1, "", "", "run-12"},
        {"run.a.b", 7, 0, "", "", "run.a7.b"},
        {"C:\\d.x\\run", 5, 2, "", "", "C:\\d.x\\run05"},  // the point before the last backslash is no extension
        {"C:\\data\\", 3, 4, "", "", "C:\\data\\0003"},
        {"", 0, 0, "", "", "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(telectl::numbered(c.base, c.number, c.width, c.infix, c.suffix), c.expected) << c.base;
}

struct Settings {
    const char* rawName;
    std::int32_t repeatEnabled;
    std::int32_t outputType;
    std::int32_t acqType;
    std::int32_t acqCount;
    std::int32_t repeatDigits;
    std::int32_t repeatCount;
    std::uint32_t lastFrameAcqIndex;
    std::uint32_t lastFrameRepetition;
};

std::optional<std::string> nameFor(const Settings& s, bool enabled = true) {
    const host::RepOutputPars repOutput{s.outputType, s.repeatDigits, 0};
    const host::AcqRepeat repeat{s.repeatEnabled, s.repeatCount, 0.0};
    const host::AcqPars acq{s.acqType, s.acqCount, 0.5};
    const telectl::FrameFilePieces pieces = telectl::frameFilePieces(repOutput, repeat, s.rawName);
    return telectl::frameFileName(enabled, acq, repeat, repOutput, s.lastFrameAcqIndex, s.lastFrameRepetition, pieces);
}

TEST(FrameFileName, PictureNamesFromSettings) {
    // Frame 4 is reported as acquisition index 5; repetition 3.
    const struct {
        Settings settings;
        const char* expected;
    } cases[] = {
        {{"C:\\data\\run.txt", 0, 0, 0, 10, 4, 1, 5, 3}, "C:\\data\\run4.png"},
        {{"C:\\data\\run.txt", 1, 0, 0, 10, 4, 1, 5, 3}, "C:\\data\\run_r0003_4.png"},
        {{"C:\\data\\run.txt", 1, 0, 1, 10, 4, 1, 5, 3}, "C:\\data\\run_r00034.png"},
        {{"C:\\data\\run.txt", 1, 1, 0, 10, 4, 1, 5, 3}, "C:\\data\\0003\\run4.png"},
        {{"C:\\data\\run.txt", 0, 0, 0, 100, 4, 1, 5, 3}, "C:\\data\\run04.png"},
        {{"C:\\data\\run.txt", 0, 0, 0, 0, 4, 1, 5, 3}, "C:\\data\\run0000000004.png"},  // AcqCount 0: width 10
        {{"C:\\data\\run.txt", 0, 0, 0, 10, 4, 1, 0, 0}, "C:\\data\\run-1.png"},         // no frame completed yet
        {{"C:\\data\\run.txt", 0, 0, 0, 1000, 4, 1, 0, 0}, "C:\\data\\run-01.png"},
        {{"C:\\data\\run", 0, 0, 0, 10, 4, 1, 5, 3}, "C:\\data\\rpng"},  // no extension: "un4" gives way
        // Repetition width from RepeatCount when no digits are set, else 4.
        {{"C:\\data\\run.txt", 1, 1, 0, 10, 0, 250, 5, 3}, "C:\\data\\003\\run4.png"},
        {{"C:\\data\\run.txt", 1, 0, 1, 10, 0, 0, 5, 3}, "C:\\data\\run_r00034.png"},
        // Separated directories without any backslash in the raw name.
        {{"run.txt", 1, 1, 0, 10, 4, 1, 5, 3}, "run.txt\\0003\\run4.png"},
        {{"ab", 0, 0, 0, 10, 4, 1, 1, 0}, "png"},
        {{"", 0, 0, 0, 10, 4, 1, 1, 0}, "0"},  // too short to take the extension
    };
    for (const auto& c : cases) {
        const auto name = nameFor(c.settings);
        ASSERT_TRUE(name.has_value());
        EXPECT_EQ(*name, c.expected) << c.settings.rawName;
    }
}

TEST(FrameFileName, OutputDisabledGivesNoName) {
    EXPECT_FALSE(nameFor({"C:\\data\\run.txt", 0, 0, 0, 10, 4, 1, 5, 3}, false).has_value());
}

TEST(FrameFileName, LongNamesAreCutAt511Characters) {
    const std::string longName = "C:\\" + std::string(600, 'x') + ".txt";
    const auto name = nameFor({longName.c_str(), 1, 0, 0, 10, 4, 1, 5, 3});
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(name->size(), 511u);
    EXPECT_EQ(*name, longName.substr(0, 508) + "png");

    // A huge repetition width only pads up to the limit.
    const auto padded = nameFor({"C:\\r.txt", 1, 0, 0, 10, 1000000000, 1, 5, 3});
    ASSERT_TRUE(padded.has_value());
    EXPECT_EQ(*padded, "C:\\r_r" + std::string(502, '0') + "png");
}

class ReadFrame : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("telectl-frame-" + std::to_string(std::random_device{}()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    fs::path dir_;
};

TEST_F(ReadFrame, EncodesTheWholeFile) {
    std::string expected;
    for (int i = 0; i < 20; ++i) expected += "YWFh";
    expected += "\nYQ==";

    std::string out = "stale";
    EXPECT_EQ(telectl::readFrameAsBase64(write(dir_ / "f.png", std::string(61, 'a')), out), 0);
    EXPECT_EQ(out, expected);

    // Binary bytes, including zeros and a CR LF pair, come through unchanged.
    EXPECT_EQ(telectl::readFrameAsBase64(write(dir_ / "g.png", std::string("\0\r\n\xff", 4)), out), 0);
    EXPECT_EQ(out, "AA0K/w==");
}

TEST_F(ReadFrame, LargeFilesReadInPiecesGiveTheTextOfTheWhole) {
    std::mt19937 random(7);
    for (std::size_t size : {200003u, 61440u, 61441u}) {
        std::string bytes(size, '\0');
        for (auto& b : bytes) b = static_cast<char>(random());
        std::string out;
        EXPECT_EQ(telectl::readFrameAsBase64(write(dir_ / "large.png", bytes), out), 0);
        EXPECT_EQ(out, telectl::encodeBase64(reinterpret_cast<const std::uint8_t*>(bytes.data()), size)) << size;
    }
}

// A name longer than the frame name limit is read like any other, where the system can hold such a path at all:
// Windows without long-path support cannot (MAX_PATH, 260), and the name then counts as a file that is not there.
TEST_F(ReadFrame, NamesLongerThanTheFrameNameLimitStillWork) {
    fs::path deep = dir_;
    for (int i = 0; i < 3; ++i) deep /= std::string(200, static_cast<char>('a' + i));
    std::error_code ec;
    fs::create_directories(deep, ec);
    const std::string name = (deep / "frame.png").string();
    ASSERT_GT(name.size(), 600u);
    if (!ec) write(deep / "frame.png", "foo");
    const bool systemHoldsIt = !ec && fs::exists(name, ec);
#ifndef _WIN32
    ASSERT_TRUE(systemHoldsIt);
#endif

    std::string out;
    if (systemHoldsIt) {
        EXPECT_EQ(telectl::readFrameAsBase64(name, out), 0);
        EXPECT_EQ(out, "Zm9v");
    } else {
        EXPECT_EQ(telectl::readFrameAsBase64(name, out), -19);
        EXPECT_EQ(out, "");
    }
}

TEST_F(ReadFrame, Errors) {
    const std::string deleted = write(dir_ / "deleted.png", "gone");
    fs::remove(deleted);
    const std::string empty = write(dir_ / "empty.png", "");

    const struct {
        std::string name;
        std::int32_t code;
    } cases[] = {
        {"", -19},
        {(dir_ / "missing.png").string(), -19},
        {deleted, -19},
        {dir_.string(), -19},
        {(dir_ / std::string(600, 'n')).string(), -19},
        {empty, -21},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(telectl::readFrameAsBase64(c.name, out), c.code) << c.name;
        EXPECT_EQ(out, "") << c.name;
    }
}

TEST_F(ReadFrame, PictureChecks) {
    const std::string signature("\x89PNG\r\n\x1a\n", 8);
    const std::string end("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    const std::string png = signature + "some chunks" + end;
    using telectl::PictureChecks;
    PictureChecks whole;
    whole.wholePng = true;
    const struct {
        std::string bytes;
        PictureChecks checks;
        std::int32_t code;
    } cases[] = {
        {png, whole, 0},
        {signature + end, whole, 0},
        {png.substr(0, png.size() - 1), whole, -19},  // cut in the IEND chunk
        {png.substr(0, png.size() / 2), whole, -19},
        {"x" + png.substr(1), whole, -19},
        {end, whole, -19},
        {"foo", whole, -19},
        {"foo", {}, 0},  // without checks any file goes
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(telectl::readFrameAsBase64(write(dir_ / "p.png", c.bytes), out, c.checks), c.code) << c.bytes;
        EXPECT_EQ(out.empty(), c.code != 0) << c.bytes;
        fs::remove(dir_ / "p.png");
    }

    // Written before the run's start, beyond the tolerance for coarse file times: an earlier run's picture.
    const std::string name = write(dir_ / "t.png", png);
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(name, now);
    const struct {
        fs::file_time_type start;
        std::int32_t code;
    } times[] = {
        {now, 0},
        {now + std::chrono::seconds(1), 0},
        {now - std::chrono::hours(1), 0},
        {now + std::chrono::seconds(3), -19},
        {now + std::chrono::hours(1), -19},
    };
    for (const auto& t : times) {
        PictureChecks checks = whole;
        checks.notBefore = t.start;
        std::string out;
        EXPECT_EQ(telectl::readFrameAsBase64(name, out, checks), t.code);
    }
}

}  // namespace
