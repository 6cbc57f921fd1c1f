/*
 * Tests the path helpers, the lookup of the temporary directory through `TEMP` and `TMPDIR`,
 * environment access, and the computer name. The environment test restores both variables
 * afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "platform/Paths.h"
#include "platform/SystemInfo.h"

namespace {

// A path is split at its last '/' or '\\', whichever comes later. A path without a separator has
// an empty directory, and "trailing/" has an empty file name.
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
    // Composed with this platform's separator; one already there is kept, whichever it is.
    const std::string sep(1, platform::kPathSeparator);
    EXPECT_EQ(platform::joinPath("tmp", "f.txt"), "tmp" + sep + "f.txt");
    EXPECT_EQ(platform::joinPath("/tmp/", "f.txt"), "/tmp/f.txt");
    EXPECT_EQ(platform::joinPath("C:\\temp\\", "f.txt"), "C:\\temp\\f.txt");
    EXPECT_EQ(platform::joinPath("", "f.txt"), "f.txt");
    EXPECT_EQ(platform::withTrailingSeparator("etc"), "etc" + sep);
    EXPECT_EQ(platform::withTrailingSeparator("/etc/"), "/etc/");
}

// Saves `TEMP` and `TMPDIR` in `SetUp`, including whether they were absent, and restores them in
// `TearDown`. Later tests therefore see the environment unchanged.
class TempEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"TEMP", "TMPDIR"}) {
            saved_.emplace_back(name, platform::environmentVariable(name));
        }
    }
    void TearDown() override {
        // Restoring `std::nullopt` removes a variable that was absent to begin with.
        for (auto& [name, value] : saved_) platform::setEnvironmentVariable(name, value);
    }
    static void set(const char* name, std::optional<std::string> value) {
        // A fatal assertion inside this helper returns from the helper only, not from the test
        // that called it.
        ASSERT_TRUE(platform::setEnvironmentVariable(name, value)) << name;
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(TempEnvironment, TemporaryDirectoryFallsBackButIsNeverEmpty) {
    set("TEMP", "/from/temp/");
    set("TMPDIR", "/from/tmpdir");
    // `TEMP` wins over `TMPDIR`, and its trailing separator is dropped.
    EXPECT_EQ(platform::temporaryDirectory(), "/from/temp");
    set("TEMP", std::nullopt);
    EXPECT_EQ(platform::temporaryDirectory(), "/from/tmpdir");
    set("TEMP", "");
    // An empty `TEMP` counts as unset for the lookup.
    EXPECT_EQ(platform::temporaryDirectory(), "/from/tmpdir");
    set("TMPDIR", std::nullopt);
    // The system's own directory ("/tmp"; on Windows the one it names), never an empty text.
    const std::string fallback = platform::temporaryDirectory();
    EXPECT_FALSE(fallback.empty());
#ifndef _WIN32
    EXPECT_EQ(fallback, "/tmp");
#endif
    // An empty value stays distinct from an absent variable when read back.
    EXPECT_EQ(platform::environmentVariable("TEMP"), std::optional<std::string>(""));
    set("TEMP", std::nullopt);
    EXPECT_EQ(platform::environmentVariable("TEMP"), std::nullopt);
}

TEST(SystemInfo, ComputerNameIsTheSystemsName) {
#ifdef _WIN32
    // Windows keeps the computer's name in the environment of every process too.
    EXPECT_EQ(platform::computerName(), platform::environmentVariable("COMPUTERNAME").value_or("?"));
#else
    // On Linux the system's name is read from the kernel's hostname entry.
    std::ifstream in("/proc/sys/kernel/hostname");
    std::string name;
    std::getline(in, name);
    EXPECT_EQ(platform::computerName(), name);
#endif
}

}  // namespace
