// telectl.ini is edited by hand on the host's PC and read there by our own INI reader: this test asks Windows'
// private-profile functions and our reader the same questions about the same files and lists every known difference.
// A difference that is not listed fails, and so does a listed one that no longer shows (the list stays true).
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/IniFile.h"
#include "platform/testing/TestSupport.h"
#include "plugins/telectl/protocol/NumberText.h"

namespace {

using platform::testing::utf16le;

#ifdef _WIN32

struct FileCase {
    const char* name;
    std::string content;
};

// Hand-made files of the kinds labs keep (PowerShell, Notepad, editors on other systems).
std::vector<FileCase> files() {
    return {
        {"crlf", "[Main]\r\nCorvaneCommandPort=4000\r\nCorvaneName=lab\r\n"},
        {"lf", "[Main]\nCorvaneCommandPort=4000\nCorvaneName=lab\n"},
        {"cr", "[Main]\rCorvaneCommandPort=4000\rCorvaneName=lab\r"},
        {"utf16", utf16le("[Main]\r\nCorvaneCommandPort=4000\r\nCorvaneName=lab\r\n")},
        {"utf16-lf", utf16le("[Main]\nCorvaneCommandPort=4000\nCorvaneName=lab\n")},
        {"utf8bom", "\xEF\xBB\xBF[Main]\r\nCorvaneCommandPort=4000\r\nCorvaneName=lab\r\n"},
        {"blanks", "  [ Main ]  \r\n  CorvaneCommandPort  =  4000  \r\n\tCorvaneName\t=\tlab lab\t\r\n"},
        {"quotes", "[Main]\r\nA=\"x y\"\r\nB='z'\r\nC=\"open\r\nD=\"\r\nE=\"\"\r\n"},
        {"duplicates", "[Main]\r\nK=first\r\nk=second\r\n[Other]\r\nK=other\r\n[main]\r\nK=third\r\nL=late\r\n"},
        {"odd-lines", "before=1\r\n[Main]\r\nNoEquals\r\nEmpty=\r\n; K=comment\r\n#K=hash\r\nK=v\r\n=novalue\r\n"},
        {"no-close", "[Main\r\nK=v\r\n[Next]\r\nK=w\r\n"},
        {"numbers", "[Main]\r\nP=4000abc\r\nQ=abc\r\nR= 12\r\nS=-7\r\nT=\r\nU=0x10\r\n"},
        {"long", "[Main]\r\nName=" + std::string(600, 'n') + "\r\n"},
        {"empty", ""},
        {"mixed", "[Main]\r\nA=1\nB=2\rC=3\r\n"},
        {"no-final-end", "[Main]\r\nK=v"},
        {"spaced-key", "[Main]\r\nMy Key = spaced value \r\n"},
    };
}

struct Question {
    const char* section;
    const char* key;
};

const Question kQuestions[] = {
    {"Main", "CorvaneCommandPort"}, {"MAIN", "corvanename"}, {"Main", "A"},    {"Main", "B"},
    {"Main", "C"},                  {"Main", "D"},           {"Main", "E"},    {"Main", "K"},
    {"Main", "L"},                  {"Main", "NoEquals"},    {"Main", "Empty"}, {"Main", "P"},
    {"Main", "Q"},                  {"Main", "R"},           {"Main", "S"},    {"Main", "U"},
    {"Main", "Name"},               {"Main", "My Key"},      {"Main", "Missing"}, {"Other", "K"},
    {"Next", "K"},                  {"Absent", "K"},         {"", "before"},
};

const char* const kSections[] = {"Main", "Other", "Next", "Absent"};

struct WriteCase {
    const char* name;
    std::string before;  // "" with missing = true: no file
    bool missing;
    const char* section;
    const char* key;
    const char* value;
};

std::vector<WriteCase> writes() {
    return {
        {"new file", "", true, "Main", "CorvaneCommandPort", "4000"},
        {"replace crlf", "[Main]\r\nA=1\r\nB=2\r\n", false, "Main", "A", "9"},
        {"replace lf", "[Main]\nA=1\nB=2\n", false, "Main", "A", "9"},
        {"replace cr", "[Main]\rA=1\rB=2\r", false, "Main", "A", "9"},
        {"add key", "[Main]\r\nA=1\r\n\r\n[Next]\r\nB=2\r\n", false, "Main", "C", "3"},
        {"add section", "[Main]\r\nA=1\r\n", false, "UsbSwitch", "0", "DevA"},
        {"key case kept", "[Main]\r\nCorvaneName=x\r\n", false, "main", "corvanename", "y"},
        {"spaced value", "[Main]\r\nA=1\r\n", false, "Main", "A", " two "},
        {"utf16 replace", utf16le("[Main]\r\nA=1\r\nB=2\r\n"), false, "Main", "A", "9"},
        {"utf16 add", utf16le("[Main]\r\nA=1\r\n"), false, "Main", "B", "2"},
        {"comment kept", "; lab\r\n[Main]\r\n; note\r\nA=1\r\n", false, "Main", "A", "2"},
    };
}

// Known and accepted differences, by the label the test prints. Each says why ours differs. Besides these, a value
// that holds no number reads as 0 through the profile functions and as the key's default in the plug-in (its
// settings keep their defaults then): the test counts those apart.
const std::set<std::string> kAccepted = {
    // Wine reads a UTF-8 byte-order mark as a UTF-8 file; Windows itself, like our reader, sees the mark as part of
    // the first line, so the first section is not found. We keep Windows' behaviour.
    "read utf8bom Main/CorvaneCommandPort",
    "read utf8bom MAIN/corvanename",
    "int utf8bom Main/CorvaneCommandPort",
    "int utf8bom MAIN/corvanename",
    "section utf8bom Main",
    // Hexadecimal numbers: the plug-in reads decimal numbers only.
    "int numbers Main/U",
    // A section line without its closing bracket: ours takes the name up to the line's end.
    "read no-close Main/K",
    "section no-close Main",
    // Lines before the first section belong to no section for us.
    "read odd-lines /before",
    "int odd-lines /before",
    // A line without "=" names a key with an empty value for us; the profile functions skip it.
    "read odd-lines Main/NoEquals",
    // Writes change only the key's own line: the profile functions rewrite the whole file with CR LF line ends and
    // without the blank lines between sections, and drop the blanks that lead a value (our reads drop them too).
    "write add key",
    "write add section",
    "write replace cr",
    "write replace lf",
    "write spaced value",
};

std::string apiString(const std::string& path, const char* section, const char* key) {
    char buffer[platform::IniFile::kValueBufferSize] = {};
    GetPrivateProfileStringA(section, key, "<default>", buffer, sizeof buffer, path.c_str());
    return buffer;
}

std::string apiSection(const std::string& path, const char* section) {
    std::vector<char> buffer(platform::IniFile::kSectionBufferSize);
    const DWORD n = GetPrivateProfileSectionA(section, buffer.data(), static_cast<DWORD>(buffer.size()), path.c_str());
    std::string out;
    for (DWORD i = 0; i < n; ++i) out += buffer[i] == '\0' ? '|' : buffer[i];
    return out;
}

std::string oursSection(const std::string& path, const char* section) {
    std::string out;
    for (const auto& entry : platform::IniFile(path).readSection(section)) out += entry + "|";
    return out;
}

std::string show(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ProfileDifferential, OurReaderAnswersAsWindowsDoesApartFromTheListedDifferences) {
    platform::testing::TempDir temp("profilediff");
    std::map<std::string, std::string> differences;  // label -> "windows | ours"
    int asked = 0;
    int fileNumber = 0;
    int noNumber = 0;  // values without a number: 0 for the profile functions, the default for the plug-in
    // Every question gets a file of its own name: the profile functions cache files they have read.
    for (const auto& file : files()) {
        const std::string path = (temp.path() / (std::string(file.name) + ".ini")).string();
        writeFile(path, file.content);
        for (const auto& q : kQuestions) {
            const std::string windows = apiString(path, q.section, q.key);
            const std::string ours = platform::IniFile(path).readString(q.section, q.key, "<default>");
            ++asked;
            if (windows != ours)
                differences[std::string("read ") + file.name + " " + q.section + "/" + q.key] =
                    show(windows) + " | " + show(ours);
            const int windowsInt = static_cast<int>(GetPrivateProfileIntA(q.section, q.key, -1, path.c_str()));
            const int oursInt = telectl::readInt(ours.c_str(), -1);
            ++asked;
            std::int32_t number = 0;
            if (windowsInt == 0 && oursInt == -1 && ours != "<default>" && !telectl::readInt(ours.c_str(), number))
                ++noNumber;
            else if (windowsInt != oursInt)
                differences[std::string("int ") + file.name + " " + q.section + "/" + q.key] =
                    std::to_string(windowsInt) + " | " + std::to_string(oursInt);
        }
        for (const char* section : kSections) {
            const std::string windows = apiSection(path, section);
            const std::string ours = oursSection(path, section);
            ++asked;
            if (windows != ours)
                differences[std::string("section ") + file.name + " " + section] = show(windows) + " | " + show(ours);
        }
    }
    for (const auto& w : writes()) {
        const auto base = temp.path() / ("write" + std::to_string(++fileNumber));
        const std::string apiPath = base.string() + "-api.ini", oursPath = base.string() + "-ours.ini";
        if (!w.missing) {
            writeFile(apiPath, w.before);
            writeFile(oursPath, w.before);
        }
        ASSERT_TRUE(WritePrivateProfileStringA(w.section, w.key, w.value, apiPath.c_str())) << w.name;
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, apiPath.c_str());  // flush the cache to the file
        ASSERT_TRUE(platform::IniFile(oursPath).writeString(w.section, w.key, w.value)) << w.name;
        ++asked;
        const std::string windows = readFile(apiPath), ours = readFile(oursPath);
        if (windows != ours) differences[std::string("write ") + w.name] = show(windows) + " | " + show(ours);
    }

    std::string unexpected, vanished;
    for (const auto& [label, both] : differences)
        if (!kAccepted.count(label)) unexpected += "  " + label + ": " + both + "\n";
    for (const auto& label : kAccepted)
        if (!differences.count(label)) vanished += "  " + label + "\n";
    std::printf("%d questions; %zu differences besides %d values without a number\n", asked, differences.size(),
                noNumber);
    EXPECT_TRUE(unexpected.empty()) << "differences not listed (windows | ours):\n" << unexpected;
    EXPECT_TRUE(vanished.empty()) << "listed differences that no longer show:\n" << vanished;
}

#else

TEST(ProfileDifferential, OurReaderAnswersAsWindowsDoesApartFromTheListedDifferences) {
    GTEST_SKIP() << "asks Windows' profile functions: runs in the Windows build";
}

#endif

}  // namespace
