/*
 * Checks how the last completed frame's picture name is built from the host's naming and counters,
 * and how readFrameAsBase64 reads a named file into Base64 text. Each ReadFrame test writes its
 * files into a fresh directory of its own. The tests cover whole-file encoding, reads of large
 * files, long names, the error codes, and the optional picture checks on content and file time.
 */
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

// The naming rule itself is tested with the host's (host/tests); here, what getlastframe takes from it.
TEST(FrameFileName, PictureOfTheLastCompletedFrame) {
    // Case {5, 3} gives frame 4, one less than the acquisition index, and repetition 3 printed as
    // four digits; acqIndex 0 gives -1.
    const host::FrameNaming naming("C:\\data\\run.txt", {0, 10, 0.5}, {1, 5, 0.0}, {0, 4, 0});
    const struct {
        std::uint32_t acqIndex, repetition;
        const char* expected;
    } cases[] = {
        {5, 3, "C:\\data\\run_r0003_4.png"},
        {0, 0, "C:\\data\\run_r0000_-1.png"},           // no frame completed yet
        {1, 0xFFFFFFFFu, "C:\\data\\run_r-001_0.png"},  // the host's counters wrap as 32-bit numbers
    };
    // Counters are taken as signed 32-bit numbers: a repetition of 0xFFFFFFFF becomes -1, printed
    // "r-001".
    for (const auto& c : cases) EXPECT_EQ(telectl::frameFileName(true, naming, c.acqIndex, c.repetition), c.expected);
    // With a first argument of false no name is made at all.
    EXPECT_FALSE(telectl::frameFileName(false, naming, 5, 3).has_value());
}

class ReadFrame : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A random number and the test's name keep the directories of concurrent runs and of
        // different tests apart.
        dir_ = fs::temp_directory_path() /
               ("telectl-frame-" + std::to_string(std::random_device{}()) + "-" + info->name());
        // Anything left over under the same name is removed first, so every test starts from an
        // empty directory.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        fs::remove_all(dir_, ec);
    }

    std::string write(const fs::path& path, const std::string& bytes) {
        // Binary mode writes the bytes unchanged, so zeros and CR LF pairs reach the file as
        // given; the stream closes at the end of the statement, before the name is used.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    fs::path dir_;
};

TEST_F(ReadFrame, EncodesTheWholeFile) {
    std::string expected;
    // Sixty-one bytes make twenty full three-byte groups (80 characters), then one byte left over
    // that needs padding; a line feed follows the first 80 characters.
    for (int i = 0; i < 20; ++i) expected += "YWFh";
    expected += "\nYQ==";

    // The output starts non-empty, so the check also shows that it is replaced rather than
    // appended to.
    std::string out = "stale";
    EXPECT_EQ(telectl::readFrameAsBase64(write(dir_ / "f.png", std::string(61, 'a')), out), 0);
    EXPECT_EQ(out, expected);

    // Binary bytes, including zeros and a CR LF pair, come through unchanged.
    EXPECT_EQ(telectl::readFrameAsBase64(write(dir_ / "g.png", std::string("\0\r\n\xff", 4)), out), 0);
    EXPECT_EQ(out, "AA0K/w==");
}

TEST_F(ReadFrame, LargeFilesReadInPiecesGiveTheTextOfTheWhole) {
    std::mt19937 random(7);
    // 61440 bytes divide into groups of three exactly, 61441 leave one byte over and 200003 leave
    // two; each result must equal the encoding of the whole buffer at once.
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
    // Three directory levels of 200 characters each push the full name past 600 characters.
    for (int i = 0; i < 3; ++i) deep /= std::string(200, static_cast<char>('a' + i));
    std::error_code ec;
    fs::create_directories(deep, ec);
    const std::string name = (deep / "frame.png").string();
    ASSERT_GT(name.size(), 600u);
    // When the directories could not be made, no file is written and the name must read as
    // missing.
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
        // Where the system cannot hold the name, the read gives the same code as for a missing
        // file and empty output.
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
    // Every failure leaves the output empty, even though it held "stale" before: -19 for every
    // name that cannot be read as a file, -21 for a file with no bytes.
    for (const auto& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(telectl::readFrameAsBase64(c.name, out), c.code) << c.name;
        EXPECT_EQ(out, "") << c.name;
    }
}

TEST_F(ReadFrame, PictureChecks) {
    const std::string signature("\x89PNG\r\n\x1a\n", 8);
    const std::string end("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    // A picture here is the signature, any bytes, and the end chunk; wholePng asks for both at
    // their places.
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
    // Every case writes its own bytes under the same name and removes the file again, so no case
    // reads an earlier one's picture.
    for (const auto& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(telectl::readFrameAsBase64(write(dir_ / "p.png", c.bytes), out, c.checks), c.code) << c.bytes;
        // The output is filled exactly when the read succeeds.
        EXPECT_EQ(out.empty(), c.code != 0) << c.bytes;
        fs::remove(dir_ / "p.png");
    }

    // Written before the run's start, beyond the tolerance for coarse file times: an earlier run's picture.
    const std::string name = write(dir_ / "t.png", png);
    const auto now = fs::file_time_type::clock::now();
    // The file's time is set explicitly, so the comparisons below do not depend on when it was
    // written.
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
    // A run that starts up to one second after the file's time still accepts it, an earlier start
    // always does; three seconds or more after it, the file is refused.
    for (const auto& t : times) {
        PictureChecks checks = whole;
        checks.notBefore = t.start;
        std::string out;
        EXPECT_EQ(telectl::readFrameAsBase64(name, out, checks), t.code);
    }
}

}  // namespace
