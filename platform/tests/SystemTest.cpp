#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/Paths.h"
#include "platform/SystemInfo.h"

namespace {

TEST(Paths, ComposeWithSlashAndParseBothSeparators) {
    struct Case {
        const char* path;
        const char* file;
        const char* dir;
    } cases[] = {
        {"C:\\data\\run.txt", "run.txt", "C:\\data"},
        {"/var/data/run.txt", "run.txt", "/var/data"},
        {"mixed/dir\\f.txt", "f.txt", "mixed/dir"},
        {"plain", "plain", ""},
        {"trailing/", "", "trailing"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::fileNamePart(c.path), c.file) << c.path;
        EXPECT_EQ(platform::directoryPart(c.path), c.dir) << c.path;
    }
    EXPECT_EQ(platform::joinPath("/tmp", "f.txt"), "/tmp/f.txt");
    EXPECT_EQ(platform::joinPath("/tmp/", "f.txt"), "/tmp/f.txt");
    EXPECT_EQ(platform::joinPath("C:\\temp\\", "f.txt"), "C:\\temp\\f.txt");
    EXPECT_EQ(platform::joinPath("", "f.txt"), "f.txt");
    EXPECT_EQ(platform::withTrailingSeparator("/etc"), "/etc/");
    EXPECT_EQ(platform::withTrailingSeparator("/etc/"), "/etc/");
}

class TempEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"TEMP", "TMPDIR"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    void TearDown() override {
        for (auto& [name, value] : saved_) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(TempEnvironment, TemporaryDirectoryFallsBackButIsNeverEmpty) {
    setenv("TEMP", "/from/temp/", 1);
    setenv("TMPDIR", "/from/tmpdir", 1);
    EXPECT_EQ(platform::temporaryDirectory(), "/from/temp");
    unsetenv("TEMP");
    EXPECT_EQ(platform::temporaryDirectory(), "/from/tmpdir");
    setenv("TEMP", "", 1);
    EXPECT_EQ(platform::temporaryDirectory(), "/from/tmpdir");
    unsetenv("TMPDIR");
    EXPECT_EQ(platform::temporaryDirectory(), "/tmp");
    EXPECT_EQ(platform::environmentVariable("TEMP"), std::optional<std::string>(""));
    unsetenv("TEMP");
    EXPECT_EQ(platform::environmentVariable("TEMP"), std::nullopt);
}

TEST(SystemInfo, ComputerNameIsTheHostName) {
    char buffer[256] = {};
    ASSERT_EQ(gethostname(buffer, sizeof buffer - 1), 0);
    EXPECT_EQ(platform::computerName(), buffer);
}

}  // namespace
