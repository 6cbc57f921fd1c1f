/*
 * Tests `platform::IniFile` against files that each test writes into its own temporary directory.
 * Reads are checked to behave like profile reads: names match without regard to case, blanks are
 * trimmed, quotes are dropped, and results are cut to a buffer. Writes are checked to change only
 * the key they name while keeping the file's line ends and encoding. A file that exists but cannot
 * be read must give defaults and must never be replaced. The fixture writes and reads raw bytes,
 * so each expectation compares the file exactly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/IniFile.h"
#include "platform/testing/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using platform::testing::utf16le;

#ifdef _WIN32
// The line end `IniFile` is expected to use in a file it creates itself; files that already exist
// keep their own line ends, as the later tests check.
const std::string kNewFileLineEnd = "\r\n";
#else
const std::string kNewFileLineEnd = "\n";
#endif

// Replaces each '\n' with `end`, so an expected text is written once and still holds on either
// platform; for example, "A=1\n" with "\r\n" gives "A=1\r\n".
std::string withLineEnd(const std::string& text, const std::string& end) {
    std::string out;
    for (char c : text) out += c == '\n' ? end : std::string(1, c);
    return out;
}

class IniFileTest : public ::testing::Test {
protected:
    // Only the path is set here and no file is created, so tests that need an absent file simply
    // never call `writeFile`.
    void SetUp() override {
        dir_ = temp_.path();
        path_ = (dir_ / "test.ini").string();
    }

    // Binary mode keeps the bytes exactly as given (no CR LF translation), which the line-end
    // tests depend on. The temporary stream closes at the end of the statement, so the text is on
    // disk before `IniFile` reads it.
    void writeFile(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string readFile() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    platform::testing::TempDir temp_{"inifile"};
    fs::path dir_;
    std::string path_;
};

// Traced case: the line "  Port =  4000  " under "[ main ]" is found as MAIN/port and gives
// "4000", and the later "port=" line is never seen.
TEST_F(IniFileTest, ReadsHandEditedFilesTheWayProfilesAreRead) {
    writeFile(
        "; comment line\r\n"
        "orphan=before any section\r\n"
        "[ main ]\r\n"
        "  Port =  4000  \r\n"
        "port=second one is shadowed\r\n"
        "Quoted=\" spaced \"\r\n"
        "Single='x'\r\n"
        "Half=\"open\r\n"
        "NoEquals\r\n"
        "Empty=\r\n"
        "[Other]\r\n"
        "Port=1\r\n");
    platform::IniFile ini(path_);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"MAIN", "port", "4000"},        // names without regard to case, blanks trimmed, first key wins
        {"Main", "Quoted", " spaced "},  // enclosing quotes dropped, inner blanks kept
        {"Main", "Single", "x"},        {"Main", "Half", "\"open"},  // an unmatched quote stays
        {"Main", "Empty", ""},                                       // present but empty: empty, not the default
        {"Main", "NoEquals", ""},       {"Main", "Missing", "dflt"},
        {"Nowhere", "Port", "dflt"},    {"", "orphan", "dflt"},  // lines before the first section belong to none
        {"Other", "Port", "1"},
    };
    // Streaming the section and key into the failure message identifies which case failed.
    for (const auto& c : cases)
        EXPECT_EQ(ini.readString(c.section, c.key, "dflt"), c.expected) << c.section << "/" << c.key;
}

// The default buffer yields 511 characters, which is 512 bytes less the terminator. A size of 4
// yields 3 characters, and an over-long default is cut the same way.
TEST_F(IniFileTest, ValuesAreCutToTheBuffer) {
    writeFile("[Main]\nName=" + std::string(600, 'n') + "\n");
    platform::IniFile ini(path_);
    EXPECT_EQ(ini.readString("Main", "Name", ""), std::string(511, 'n'));
    EXPECT_EQ(ini.readString("Main", "Name", "", 4), "nnn");
    EXPECT_EQ(ini.readString("Main", "Missing", std::string(600, 'd')), std::string(511, 'd'));
}

// Reading never creates the file.
TEST_F(IniFileTest, MissingFileGivesDefaultsAndNoSection) {
    platform::IniFile ini(path_);
    EXPECT_EQ(ini.readString("Main", "Port", "3000"), "3000");
    EXPECT_TRUE(ini.readSection("Main").empty());
    EXPECT_FALSE(fs::exists(path_));
}

// Only the first section named "Dev" in any case is listed, so "c=4" under the later "[dev]" is
// absent. Blanks around '=' are trimmed, comments and blank lines are dropped, a line without '='
// is kept whole, and a repeated key is listed each time.
TEST_F(IniFileTest, ReadSectionListsEntriesInFileOrder) {
    writeFile("[Dev]\n b = 2 \n; note\n\na=1\nplain line\nb=3\n[dev]\nc=4\n[Next]\nd=5\n");
    platform::IniFile ini(path_);
    EXPECT_EQ(ini.readSection("DEV"), (std::vector<std::string>{"b=2", "a=1", "plain line", "b=3"}));
    EXPECT_TRUE(ini.readSection("Absent").empty());
    // A buffer of 9 bytes holds "b=2\0a=1\0" and the final terminator; the third entry is cut away.
    EXPECT_EQ(ini.readSection("Dev", 9), (std::vector<std::string>{"b=2", "a=1"}));
    // A buffer of 11 bytes leaves room for two characters of the third entry.
    EXPECT_EQ(ini.readSection("Dev", 11), (std::vector<std::string>{"b=2", "a=1", "p"}));
}

// Each entry takes 11 bytes with its terminator, so 4000 entries are about 44000 bytes, beyond
// 32767. The cut may leave less than one entry's worth of room unused, hence the lower bound.
TEST_F(IniFileTest, LongSectionIsCutAtThe32767ByteBuffer) {
    std::string text = "[Big]\n";
    for (int i = 0; i < 4000; ++i) text += "key" + std::to_string(10000 + i) + "=v\n";  // 11 bytes per entry
    writeFile(text);
    auto entries = platform::IniFile(path_).readSection("Big");
    // Starts at 1 for the terminator that ends the whole list.
    size_t used = 1;
    for (const auto& e : entries) used += e.size() + 1;
    EXPECT_LE(used, 32767u);
    EXPECT_GT(used, 32767u - 12);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), "key10000=v");
}

// A new section is appended after a blank line. The value " two " is stored as given but reads
// back trimmed.
TEST_F(IniFileTest, WriteCreatesFileSectionAndKey) {
    platform::IniFile ini(path_);
    ASSERT_TRUE(ini.writeString("Main", "A", "1"));
    ASSERT_TRUE(ini.writeString("Main", "B", " two "));
    ASSERT_TRUE(ini.writeString("Other", "C", "3"));
    EXPECT_EQ(readFile(), withLineEnd("[Main]\nA=1\nB= two \n\n[Other]\nC=3\n", kNewFileLineEnd));
    EXPECT_EQ(ini.readString("Main", "B", ""), "two");
}

// The key's spelling in the file is kept ("Name", not "name"). A new key goes after the section's
// last entry, ahead of the blank line and comment. The last line, which had no line end, gains the
// file's own CR LF.
TEST_F(IniFileTest, WriteChangesOnlyItsKey) {
    const std::string before =
        "; settings\r\n[Main]\r\nName = old\r\n\r\n; kept\r\n[UsbSwitch]\r\n0=DevA\r\n\r\n[Tail]\r\nx=1";
    writeFile(before);
    platform::IniFile ini(path_);
    ASSERT_TRUE(ini.writeString("MAIN", "name", "new"));
    ASSERT_TRUE(ini.writeString("usbswitch", "1", "DevB"));
    ASSERT_TRUE(ini.writeString("Main", "Port", "3000"));
    EXPECT_EQ(readFile(),
              "; settings\r\n[Main]\r\nName=new\r\nPort=3000\r\n\r\n; kept\r\n[UsbSwitch]\r\n0=DevA\r\n1=DevB\r\n"
              "\r\n[Tail]\r\nx=1\r\n");
}

// Refused keys are empty, contain '=', start with '[' or ';', or hold a line break; refused
// sections contain ']' or a line break. A refused name writes nothing at all, so the file never
// appears. A value is cut at its first line break, so "[Injected]" never becomes a section.
TEST_F(IniFileTest, RefusesNamesThatCannotBeStoredAndCutsValuesAtLineBreaks) {
    platform::IniFile ini(path_);
    for (const char* key : {"", "a=b", "[x", ";x", "a\nb"}) EXPECT_FALSE(ini.writeString("S", key, "v")) << key;
    EXPECT_FALSE(ini.writeString("a]b", "k", "v"));
    EXPECT_FALSE(ini.writeString("a\nb", "k", "v"));
    EXPECT_FALSE(fs::exists(path_));
    ASSERT_TRUE(ini.writeString("S", "k", "first\r\n[Injected]\nx=1"));
    EXPECT_EQ(readFile(), withLineEnd("[S]\nk=first\n", kNewFileLineEnd));
}

// `writeStrings` returns false when any key is refused, yet it still stores the others. A refused
// section writes nothing. Within one batch, "a" updates the existing "A" line, and the LF file
// keeps LF.
TEST_F(IniFileTest, BatchWriteSkipsOnlyKeysThatCannotBeStored) {
    writeFile("[Dev]\nA=0\n");
    platform::IniFile ini(path_);
    EXPECT_FALSE(ini.writeStrings("Dev", {{"A", "1"}, {";comment", "2"}, {"B", "2"}}));
    EXPECT_EQ(readFile(), "[Dev]\nA=1\nB=2\n");
    EXPECT_FALSE(ini.writeStrings("bad]section", {{"A", "1"}}));
    ASSERT_TRUE(ini.writeStrings("Dev", {{"A", "1"}, {"Device Name", "D 1"}, {"a", "3"}}));
    EXPECT_EQ(readFile(), "[Dev]\nA=3\nB=2\nDevice Name=D 1\n");
}

// A failed write must not create the directory.
TEST_F(IniFileTest, WriteIntoMissingDirectoryFailsWithoutTrace) {
    platform::IniFile ini((dir_ / "missing" / "x.ini").string());
    EXPECT_FALSE(ini.writeString("S", "k", "v"));
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// One `IniFile` is shared by 4 threads, each writing 25 keys into its own section. All 100 keys
// must be present afterwards, and `test.ini` must be the only entry left in the directory.
TEST_F(IniFileTest, ConcurrentWritersLoseNoKeyAndLeaveNoTemporaryFile) {
    platform::IniFile ini(path_);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) ini.writeString("Dev" + std::to_string(t), "k" + std::to_string(i), "v");
        });
    for (auto& t : threads) t.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(ini.readSection("Dev" + std::to_string(t)).size(), 25u);
    int files = 0;
    // The entry itself is not used, only counted.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++files;
    EXPECT_EQ(files, 1);
}

}  // namespace

namespace {

TEST_F(IniFileTest, ReadsAndWritesBackEveryLineEndAndUtf16) {
    // A comment with a character outside 8-bit text (U+263A as UTF-16LE) must survive a write byte for byte.
    const std::string wideComment(";\0 \0\x3A\x26\r\0\n\0", 10);
    struct Case {
        const char* what;
        std::string before, after;  // the file before and after writing Main/Port=4001
    } cases[] = {
        {"CR only", "[Main]\rPort=4000\rName=lab\r", "[Main]\rPort=4001\rName=lab\r"},
        {"CR LF", "[Main]\r\nPort=4000\r\nName=lab\r\n", "[Main]\r\nPort=4001\r\nName=lab\r\n"},
        {"LF", "[Main]\nPort=4000\nName=lab\n", "[Main]\nPort=4001\nName=lab\n"},
        {"UTF-16LE", utf16le("[Main]\r\nPort=4000\r\nName=lab\r\n"), utf16le("[Main]\r\nPort=4001\r\nName=lab\r\n")},
        {"UTF-16LE, wide comment", utf16le("[Main]\r\nPort=4000\r\nName=lab\r\n") + wideComment,
         utf16le("[Main]\r\nPort=4001\r\nName=lab\r\n") + wideComment},
    };
    // Each case starts from a freshly written file and a new `IniFile` object.
    for (const auto& c : cases) {
        writeFile(c.before);
        platform::IniFile ini(path_);
        EXPECT_EQ(ini.readString("Main", "Port", "3000"), "4000") << c.what;
        EXPECT_EQ(ini.readString("main", "NAME", ""), "lab") << c.what;
        EXPECT_EQ(ini.readSection("Main"), (std::vector<std::string>{"Port=4000", "Name=lab"})) << c.what;
        ASSERT_TRUE(ini.writeString("Main", "Port", "4001")) << c.what;
        EXPECT_EQ(readFile(), c.after) << c.what;
    }
}

// A UTF-16 file is read as UTF-8 text; a value a caller writes in an 8-bit code page keeps its letters there (each
// byte outside UTF-8 is taken as its Latin-1 character) rather than turning into replacement characters.
TEST_F(IniFileTest, EightBitTextWrittenIntoAUtf16FileKeepsItsLetters) {
    // The file starts as UTF-16LE with the same key that is later overwritten.
    writeFile(utf16le("[Main]\r\nCorvaneName=lab\r\n"));
    platform::IniFile ini(path_);
    ASSERT_TRUE(ini.writeStrings("Main", {{"CorvaneName", "D\xe9tecteur"}, {"Place", "Z\xc3\xbcrich"}}));
    EXPECT_EQ(readFile(), utf16le("[Main]\r\nCorvaneName=D\xe9tecteur\r\nPlace=Z\xfcrich\r\n"));  // U+00E9, U+00FC
    // A value written as a single 8-bit byte reads back as the UTF-8 form of the same letter,
    // while a value written as UTF-8 reads back unchanged.
    EXPECT_EQ(ini.readString("Main", "CorvaneName", ""), "D\xc3\xa9tecteur");
    EXPECT_EQ(ini.readString("Main", "Place", ""), "Z\xc3\xbcrich");
}

// The byte order mark sits in front of "[Main]" on the first line, so that line is not taken as a
// section header; only "[Next]" is found.
TEST_F(IniFileTest, Utf8ByteOrderMarkHidesTheFirstSectionAsOnWindows) {
    writeFile("\xEF\xBB\xBF[Main]\nPort=4000\n[Next]\nPort=1\n");
    platform::IniFile ini(path_);
    EXPECT_EQ(ini.readString("Main", "Port", "3000"), "3000");
    EXPECT_EQ(ini.readString("Next", "Port", "3000"), "1");
}

// A file that is there but cannot be read must read as defaults and never be replaced: replacing it would wipe
// the settings a lab keeps in it.
void expectLeftAlone(const std::string& path) {
    platform::IniFile ini(path);
    std::string why;
    // `access` gives the reason through `why`; a reason must be present whenever the file is
    // unreadable.
    EXPECT_EQ(ini.access(&why), platform::IniFile::Access::Unreadable);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(ini.readString("Main", "Port", "3000"), "3000");
    EXPECT_TRUE(ini.readSection("Main").empty());
    EXPECT_FALSE(ini.writeString("Main", "Port", "3001"));
    EXPECT_FALSE(ini.writeStrings("Main", {{"A", "1"}, {"B", "2"}}));
}

// The directory must still be a directory afterwards. A path with nothing at it reports `Absent`,
// which is kept distinct from `Unreadable`.
TEST_F(IniFileTest, DirectoryInPlaceOfTheFileIsUnreadableAndLeftAlone) {
    fs::create_directory(path_);
    expectLeftAlone(path_);
    EXPECT_TRUE(fs::is_directory(path_));
    EXPECT_EQ(platform::IniFile((dir_ / "absent.ini").string()).access(), platform::IniFile::Access::Absent);
}

#ifndef _WIN32
// The lab's case: telectl.ini owned by another account, mode 600, in a directory the host's account may write.
TEST_F(IniFileTest, FileOfAnotherAccountIsNotReplaced) {
    const std::string before = "; lab settings\n[Main]\nCorvaneName=beamline\n[UsbSwitch]\n0=DevA\n";
    writeFile(before);
    ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
    // With the directory open to all accounts, its permissions alone would not stop a replacement,
    // so the test shows that `IniFile` itself refuses.
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(path_.c_str(), 0000), 0);  // without root, this account itself cannot read it
        expectLeftAlone(path_);
    } else {
        // Root reads every file: the check runs in a child that has become an ordinary account.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Exit code 2 marks a failed change of account, 1 a failed check, and the parent
            // expects 0. `_exit` leaves the forked copy without running its exit handlers or
            // flushing its copied streams.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            platform::IniFile ini(path_);
            const bool ok = ini.access() == platform::IniFile::Access::Unreadable &&
                            ini.readString("Main", "CorvaneName", "dflt") == "dflt" &&
                            !ini.writeString("Main", "CorvaneName", "other");
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        // The child's status is read only after it has ended; `WIFEXITED` rules out termination by
        // a signal.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    ::chmod(path_.c_str(), 0600);
    // After the mode is set back to 0600 the test can read the file again and compare it byte for
    // byte with the text it first wrote.
    EXPECT_EQ(readFile(), before);
}
#endif

}  // namespace
