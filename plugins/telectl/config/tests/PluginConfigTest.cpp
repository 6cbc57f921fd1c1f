/*
 * Tests that PluginConfig loads its Main section from an INI file into typed settings, keeps
 * defaults for missing or unconvertible values, and on save rewrites only its own six keys while
 * leaving the rest of the file as written. Each test gets a fresh temporary directory from the
 * fixture, and loaded() writes a one-section file and loads it so that each case can be checked in
 * a single line. The network keys are only read, and a bad value in one of them narrows access to
 * the loopback and records a problem message. Generic section and key access, and the TEMP
 * directory captured at construction, are covered as well.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/SystemInfo.h"
#include "platform/testing/TestSupport.h"
#include "plugins/telectl/config/PluginConfig.h"

namespace fs = std::filesystem;

namespace {

// temp_ is declared first, so the directory exists before SetUp derives dir_ and path_ from it.
class PluginConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_.path();
        path_ = (dir_ / "telectl.ini").string();
    }

    // Binary mode writes line ends exactly as given, with no translation to CR LF on Windows; the
    // byte-exact file comparisons below depend on this.
    void writeFile(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string readFile() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Every call rewrites the same path with "[Main]\n" followed by the given lines, so each case
    // starts from a file that holds only that section.
    std::unique_ptr<telectl::PluginConfig> loaded(const std::string& mainSection) {
        writeFile("[Main]\n" + mainSection);
        auto config = std::make_unique<telectl::PluginConfig>(path_);
        config->load();
        return config;
    }

    platform::testing::TempDir temp_{"pluginconfig"};
    fs::path dir_;
    std::string path_;
};

// With no file, load keeps the defaults and the name falls back to the computer's name; save then
// writes the six keys in this fixed order.
TEST_F(PluginConfigTest, MissingFileGivesDefaultsAndSaveCreatesAllSixKeys) {
    telectl::PluginConfig config(path_);
    config.load();
    const std::string host = platform::computerName();
    EXPECT_EQ(config.corvaneName(), host);
    EXPECT_EQ(config.acqTimeOutFactor(), 1.5);
    EXPECT_EQ(config.commandPort(), 3000);
    EXPECT_EQ(config.statusPort(), 3001);
    EXPECT_EQ(config.noopInterval(), 100);
    EXPECT_FALSE(config.useJavaPlugins());
    ASSERT_TRUE(config.save());
#ifdef _WIN32
    const std::string end = "\r\n";  // a new file gets the line ends Windows' own profile functions write
#else
    const std::string end = "\n";
#endif
    EXPECT_EQ(readFile(), "[Main]" + end + "CorvaneName=" + host + end + "AcqTimeOutFactor=1.5" + end +
                              "CorvaneCommandPort=3000" + end + "CorvaneStatusPort=3001" + end + "NoopInterval=100" +
                              end + "UseJavaPlugins=0" + end);
}

// A directory at the config path cannot be read as a file. Load keeps the defaults and fills
// unreadableFile() with a reason, and both save and writeKey refuse, so the directory is left
// untouched.
TEST_F(PluginConfigTest, UnreadableFileGivesDefaultsSaysWhyAndIsNeverWritten) {
    fs::create_directory(path_);  // there, but not a file anyone can read
    telectl::PluginConfig config(path_);
    config.load();
    EXPECT_FALSE(config.unreadableFile().empty());
    EXPECT_EQ(config.commandPort(), 3000);
    EXPECT_EQ(config.acqTimeOutFactor(), 1.5);
    EXPECT_FALSE(config.save());
    EXPECT_FALSE(config.writeKey("UsbSwitch", "0", "DevA"));
    EXPECT_TRUE(fs::is_directory(path_));

    fs::remove(path_);  // once the file can be read again, a new load forgets the complaint
    writeFile("[Main]\nCorvaneCommandPort=4000\n");
    config.load();
    EXPECT_TRUE(config.unreadableFile().empty());
    EXPECT_EQ(config.commandPort(), 4000);
}

// Traced cases: "4000abc" reads its leading digits as 4000, while "abc" or an empty value keeps
// 3000. For UseJavaPlugins, " 1" and "1x" give true, while "2" and "yes" give false. "noopinterval
// = 0 " shows that key case and the blanks around the key and value do not matter.
TEST_F(PluginConfigTest, ValueConversions) {
    struct Case {
        const char* line;
        int32_t port;
        bool java;
        double factor;
        int32_t noop;
    } cases[] = {
        {"CorvaneCommandPort=4000abc", 4000, false, 1.5, 100},
        {"CorvaneCommandPort=abc", 3000, false, 1.5, 100},
        {"CorvaneCommandPort=", 3000, false, 1.5, 100},
        {"UseJavaPlugins=2", 3000, false, 1.5, 100},
        {"UseJavaPlugins= 1", 3000, true, 1.5, 100},
        {"UseJavaPlugins=1x", 3000, true, 1.5, 100},
        {"UseJavaPlugins=yes", 3000, false, 1.5, 100},
        {"AcqTimeOutFactor=2.5x", 3000, false, 2.5, 100},
        {"AcqTimeOutFactor=x", 3000, false, 1.5, 100},
        {"AcqTimeOutFactor=-1e-3", 3000, false, -0.001, 100},
        {"NoopInterval=-5", 3000, false, 1.5, -5},
        {"noopinterval = 0 ", 3000, false, 1.5, 0},
    };
    for (const auto& c : cases) {
        auto config = loaded(std::string(c.line) + "\n");
        EXPECT_EQ(config->commandPort(), c.port) << c.line;
        EXPECT_EQ(config->useJavaPlugins(), c.java) << c.line;
        EXPECT_DOUBLE_EQ(config->acqTimeOutFactor(), c.factor) << c.line;
        EXPECT_EQ(config->noopInterval(), c.noop) << c.line;
    }
}

// A 600-character name is cut to 511 characters, an empty one falls back to the computer name, and
// outer blanks are dropped while inner ones are kept.
TEST_F(PluginConfigTest, NameIsCutTo511CharactersAndEmptyNameIsTheComputerName) {
    EXPECT_EQ(loaded("CorvaneName=" + std::string(600, 'x') + "\n")->corvaneName(), std::string(511, 'x'));
    EXPECT_EQ(loaded("CorvaneName=\n")->corvaneName(), platform::computerName());
    EXPECT_EQ(loaded("CorvaneName=  lab  host \n")->corvaneName(), "lab  host");
}

// The expected text keeps the comment, the unknown Extra key and the UsbSwitch section, and
// replaces AcqTimeOutFactor in place. The four missing own keys are appended after Main's last
// line, before the blank line that separates the next section.
TEST_F(PluginConfigTest, SaveReplacesOnlyTheSixKeys) {
    writeFile("; hand-written\n[Main]\nAcqTimeOutFactor=2\nExtra=keep\nCorvaneName=lab\n\n[UsbSwitch]\n0=DevA\n");
    telectl::PluginConfig config(path_);
    config.load();
    EXPECT_EQ(config.acqTimeOutFactor(), 2.0);
    config.setAcqTimeOutFactor(2.25);
    ASSERT_TRUE(config.save());
    EXPECT_EQ(readFile(),
              "; hand-written\n[Main]\nAcqTimeOutFactor=2.25\nExtra=keep\nCorvaneName=lab\nCorvaneCommandPort=3000\n"
              "CorvaneStatusPort=3001\nNoopInterval=100\nUseJavaPlugins=0\n\n[UsbSwitch]\n0=DevA\n");
}

TEST_F(PluginConfigTest, NetworkKeysAndTheirBadValues) {
    struct Case {
        const char* lines;
        std::uint32_t address;
        bool everyone;
        std::size_t problems;
    } cases[] = {
        {"", 0, true, 0},
        {"ListenAddress=\nAllowedClients=\n", 0, true, 0},
        {"ListenAddress=192.168.1.5\nAllowedClients=10.0.0.0/8, 192.168.1.7\n", 0xC0A80105, false, 0},
        {"listenaddress = 127.0.0.1 \n", 0x7F000001, true, 0},
        // A value that cannot be used closes the ports to all but the loopback.
        {"ListenAddress=localhost\n", 0x7F000001, true, 1},
        {"ListenAddress=192.168.1.300\nAllowedClients=10.0.0.0/33\n", 0x7F000001, false, 2},
        {"AllowedClients=10.0.0.1; 10.0.0.2\n", 0, false, 1},
        {"AllowedClients=10.0.0.1,\n", 0, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        auto config = loaded(c.lines);
        EXPECT_EQ(config->listenAddress(), c.address);
        EXPECT_EQ(config->allowedClients().allowsEveryone(), c.everyone);
        EXPECT_EQ(config->problems().size(), c.problems);
        // A problem that starts with "Listen" must mention loopback-only listening; any other
        // problem must mention clients being limited to 127.0.0.1.
        for (const std::string& problem : config->problems())
            EXPECT_NE(problem.find(problem.rfind("Listen", 0) == 0 ? "listening on the loopback (127.0.0.1) only"
                                                                   : "only 127.0.0.1 may connect"),
                      std::string::npos)
                << problem;
        if (c.problems > 0 && !c.everyone) {
            EXPECT_TRUE(config->allowedClients().allows(0x7F000001));
            EXPECT_FALSE(config->allowedClients().allows(0x0A000001));
            EXPECT_FALSE(config->allowedClients().allows(0x7F000002));
        }
    }
    auto config = loaded("AllowedClients=10.0.0.0/8, 192.168.1.7\n");
    EXPECT_TRUE(config->allowedClients().allows(0x0A010203));
    EXPECT_FALSE(config->allowedClients().allows(0xC0A80108));

    // A list longer than the reading buffer may have been cut: refused rather than read in part.
    std::string longList = "10.0.0.1";
    while (longList.size() < 5000) longList += ",10.0.0.1";
    // The first list grows to at least 5000 characters; one of about 3000 characters still reads
    // with no problem.
    EXPECT_EQ(loaded("AllowedClients=" + longList + "\n")->problems().size(), 1u);
    std::string fitting = "10.0.0.1";
    while (fitting.size() < 3000) fitting += ",10.0.0.1";
    EXPECT_TRUE(loaded("AllowedClients=" + fitting + "\n")->problems().empty());
}

// Save writes neither network key: the AllowedClients line stays as read, and ListenAddress is not
// added.
TEST_F(PluginConfigTest, NetworkKeysAreOnlyRead) {
    writeFile("[Main]\nAllowedClients=127.0.0.1\n");
    telectl::PluginConfig config(path_);
    config.load();
    ASSERT_TRUE(config.save());
    const std::string text = readFile();
    EXPECT_NE(text.find("AllowedClients=127.0.0.1\n"), std::string::npos);
    EXPECT_EQ(text.find("ListenAddress"), std::string::npos);
}

// The factor is written as a default ostream would write it, with six significant digits, so
// 123456789 becomes "1.23457e+08".
TEST_F(PluginConfigTest, FactorIsWrittenInStreamNotation) {
    telectl::PluginConfig config(path_);
    config.load();
    for (auto [factor, text] : {std::pair{1e-7, "1e-07"}, {123456789.0, "1.23457e+08"}, {0.1, "0.1"}}) {
        config.setAcqTimeOutFactor(factor);
        ASSERT_TRUE(config.save());
        EXPECT_EQ(config.readKey("Main", "AcqTimeOutFactor", ""), text);
    }
}

// readSection matches section names regardless of case and returns each line as written, including
// lines without "=". An empty or absent section gives an empty list. A key written with an empty
// value reads back as the default, and a new section is appended after a blank line.
TEST_F(PluginConfigTest, GenericSectionAccess) {
    writeFile("[Default]\nA=1\nno equals\n[D1]\n");
    telectl::PluginConfig config(path_);
    EXPECT_EQ(config.readSection("default"), (std::vector<std::string>{"A=1", "no equals"}));
    EXPECT_TRUE(config.readSection("D1").empty());
    EXPECT_TRUE(config.readSection("Missing").empty());
    EXPECT_EQ(config.readKey("UsbSwitch", "0", "fallback"), "fallback");
    ASSERT_TRUE(config.writeKey("UsbSwitch", "0", "DevA"));
    ASSERT_TRUE(config.writeKey("D1", "X", ""));
    EXPECT_EQ(config.readKey("UsbSwitch", "0", ""), "DevA");
    EXPECT_EQ(config.readKey("D1", "X", "empty gives default"), "empty gives default");
    EXPECT_EQ(readFile(), "[Default]\nA=1\nno equals\n[D1]\nX=\n\n[UsbSwitch]\n0=DevA\n");
}

// TEMP is read only when the config is built, so changing it afterwards leaves tempDirectory() as
// it was; the original value is restored at the end.
TEST_F(PluginConfigTest, TemporaryDirectoryComesFromTheEnvironmentAtConstruction) {
    const auto saved = platform::environmentVariable("TEMP");
    platform::setEnvironmentVariable("TEMP", "/some/temp");
    telectl::PluginConfig config(path_);
    platform::setEnvironmentVariable("TEMP", "/changed");
    EXPECT_EQ(config.tempDirectory(), "/some/temp");
    platform::setEnvironmentVariable("TEMP", saved);
}

}  // namespace
