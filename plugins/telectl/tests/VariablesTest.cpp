// Device variables, constants and hardware items as a command client reaches them.
#include <gtest/gtest.h>

#include <algorithm>

#include "PluginHarness.h"
#include "platform/Paths.h"
#include "platform/SystemInfo.h"

namespace telectl::test {
namespace {

using Lines = std::vector<std::string>;

// One request and the exact lines the command client must get back for it, the closing status line
// included.
struct Step {
    std::string request;
    Lines reply;
};

// Sends the steps in order on one connection, so a step sees what earlier steps changed. A
// mismatch is reported with its request text but does not stop later steps, so one wrong step can
// make the steps that depend on it fail too.
void run(LineClient& client, const std::vector<Step>& steps) {
    for (const auto& step : steps) EXPECT_EQ(client.request(step.request), step.reply) << step.request;
}

// Counts the host journal's "call" entries that match fragment, so a test can check which changes
// reached the host and how many times. Short fragments such as "SetAcqPars" match calls with any
// arguments.
size_t calls(PluginHarness& harness, const std::string& fragment) {
    return harness.host().journalLog().count("call", fragment);
}

TEST(Variables, BoolTakesTheWordsUsersMeanAndRefusesOthers) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    const struct {
        const char* text;
        // Each case is checked against the value before it. For example, after "YES" is stored,
        // "on" is refused and getval still shows "TRUE".
        const char* stored;  // nullptr: refused, the value before stays
    } cases[] = {
        {"TRUE", "TRUE"}, {"false", "FALSE"}, {"1", "TRUE"},      {"0", "FALSE"},  {"True", "TRUE"},
        {"No", "FALSE"},  {"yes", "TRUE"},    {"FaLsE", "FALSE"}, {"YES", "TRUE"}, {"on", nullptr},
        {"2", nullptr},   {"truex", nullptr}, {"-1", nullptr},    {"y", nullptr},
    };
    // Starts as "FALSE" because the next line sets the variable to 0, so the first comparison does
    // not depend on the device's default.
    std::string before = "FALSE";
    run(*client, {{"setval 0 ACQ_FileOutputEnabled=0", {"+OK"}}});
    for (const auto& c : cases) {
        const std::string request = std::string("setval 0 ACQ_FileOutputEnabled=") + c.text;
        // Both accepted and refused words are written, and each must give exactly one reply line.
        EXPECT_EQ(client->request(request), Lines{c.stored ? "+OK" : "-ERR -12 INVALID VALUE"}) << c.text;
        if (c.stored) before = c.stored;
        // The read-back after every case shows a refused word leaves the stored value untouched.
        EXPECT_EQ(client->request("getval 0 ACQ_FileOutputEnabled"), (Lines{before, "+OK"})) << c.text;
    }
}

// Only 0 and 1 are accepted for RepeatOutputType and 0 to 40 for RepeatDigits. Values outside
// these ranges are refused, and getval then shows the last accepted value.
TEST(Variables, FrameNameSettingsNoHostServesAreRefused) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    run(*client, {
                     {"setval 0 ACQ_RepeatOutputType=1", {"+OK"}},
                     {"setval 0 ACQ_RepeatOutputType=2", {"-ERR -12 INVALID VALUE"}},
                     {"setval 0 ACQ_RepeatOutputType=-1", {"-ERR -12 INVALID VALUE"}},
                     {"getval 0 ACQ_RepeatOutputType", {"1", "+OK"}},
                     {"setval 0 ACQ_RepeatOutputType=0", {"+OK"}},
                     {"setval 0 ACQ_RepeatDigits=40", {"+OK"}},
                     {"setval 0 ACQ_RepeatDigits=41", {"-ERR -12 INVALID VALUE"}},
                     {"setval 0 ACQ_RepeatDigits=600", {"-ERR -12 INVALID VALUE"}},
                     {"setval 0 ACQ_RepeatDigits=-1", {"-ERR -12 INVALID VALUE"}},
                     {"getval 0 ACQ_RepeatDigits", {"40", "+OK"}},
                     {"setval 0 ACQ_RepeatDigits=0", {"+OK"}},
                 });
}

TEST(Variables, SetAndGetConvertAndPassChangesToTheHost) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    // Worked edges: -1 is stored as 4294967295 and read back as that number, while 4294967296 is
    // refused. "12abc" stores its leading 12. "= 12" is refused because the value ends at the
    // space. A quoted word keeps its inner space.
    run(*client, {
                     {"getval 0 ACQ_AcqTime", {"0.1", "+OK"}},  // read from the host at construction
                     {"setval 0 ACQ_AcqType=@Integral", {"+OK"}},
                     {"getval 0 ACQ_AcqType", {"1", "+OK"}},
                     {"setval 0 ACQ_AcqType=@Nope", {"-ERR -12 INVALID VALUE"}},
                     {"setval 0 ACQ_AcqCount=abc", {"-ERR -12 INVALID VALUE"}},
                     {"setval 0 ACQ_AcqCount=", {"-ERR -12 INVALID VALUE"}},
                     {"setval 0 ACQ_AcqCount=4294967296", {"-ERR -12 INVALID VALUE"}},
                     {"getval 0 ACQ_AcqCount", {"1", "+OK"}},
                     {"setval 0 ACQ_AcqCount=-1", {"+OK"}},
                     {"getval 0 ACQ_AcqCount", {"4294967295", "+OK"}},
                     {"setval 0 ACQ_AcqCount= 12", {"-ERR -12 INVALID VALUE"}},  // the value is the next word
                     {"setval 0 ACQ_AcqCount=12abc", {"+OK"}},
                     {"getval 0 ACQ_AcqCount", {"12", "+OK"}},
                     {"setval 0 ACQ_RepeatEnabled=@Yes", {"+OK"}},
                     {"getval 0 ACQ_RepeatEnabled", {"TRUE", "+OK"}},
                     {"setval 0 ACQ_AcqTime=2.5e-3", {"+OK"}},
                     {"getval 0 ACQ_AcqTime", {"0.0025", "+OK"}},
                     {"setval 0 ACQ_AcqTime=1e999", {"-ERR -12 INVALID VALUE"}},
                     {"setval 0 ACQ_FileName=C:\\data\\run.txt", {"+OK"}},
                     {"getval 0 ACQ_FileName", {"C:\\data\\run.txt", "+OK"}},
                     {"setval 0 \"ACQ_FiltFileName=/my data/f.txt\"", {"+OK"}},
                     {"getval 0 ACQ_FiltFileName", {"/my data/f.txt", "+OK"}},
                     {"setval 0 DACA_IKrum[0]=0.5", {"+OK"}},  // read-only in the listing, stored anyway
                     {"getval 0 DACA_IKrum[0]", {"0.5", "+OK"}},
                 });
    // Each host call is expected exactly once. The SetAcqPars call for the type change carries the
    // count and time the device held then: 1 and 0.1.
    EXPECT_EQ(calls(harness, "dtxctrlui SetAcqPars 0 acqType=1 acqCount=1 acqTime=0.1 -> 0"), 1u);
    EXPECT_EQ(calls(harness, "dtxctrlui SetAcqRepeat 0 repeatEnabled=1"), 1u);
    EXPECT_EQ(calls(harness, "dtxctrlui SetRawOutput 0 enabled=0 mode=0 fileName=C:\\data\\run.txt -> 0"), 1u);
    EXPECT_EQ(calls(harness, "dtxctrlui SetFiltOutput 0 chainIndex=0 mode=0 fileName=/my data/f.txt -> 0"), 1u);

    // The same value again sends nothing.
    const size_t before = calls(harness, "SetAcqPars");
    // "@Integral" was already stored as 1, so writing 1 again must not call SetAcqPars a second
    // time.
    EXPECT_EQ(client->request("setval 0 ACQ_AcqType=1"), Lines{"+OK"});
    EXPECT_EQ(calls(harness, "SetAcqPars"), before);

    // A refused change is reported, and the value shown stays the one the device holds.
    harness.host().setFailure("SetAcqPars", sim::FailureMode::Next);
    // The injected failure hits the next SetAcqPars, so the change to 2 is refused with -14.
    EXPECT_EQ(client->request("setval 0 ACQ_AcqTime=2"), Lines{"-ERR -14 ERROR CHANGING VARIABLE"});
    // The value shown stays 0.0025, the time set earlier in this test.
    EXPECT_EQ(client->request("getval 0 ACQ_AcqTime"), (Lines{"0.0025", "+OK"}));
}

// The checks follow the order of parsing: the device id first (-3), then a word (-4), then a name
// before "=" (-9), then a known name (-10). Names are case-sensitive, and text after "=" in getval
// is ignored. "all" gives one prefixed line per device, but an unknown name in that mode only
// gives "-ERR 1 ERROR".
TEST(Variables, BadRequests) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    run(*client, {
                     {"setval", {"-ERR -3 DEVICE ID MISSING"}},
                     {"setval 0", {"-ERR -4 PARAMETER MISSING"}},
                     {"setval 0 =5", {"-ERR -9 VARIABLE MISSING"}},
                     {"setval 0 =", {"-ERR -9 VARIABLE MISSING"}},
                     {"setval 0 \" =5\"", {"-ERR -9 VARIABLE MISSING"}},
                     {"setval 0 Unknown=1", {"-ERR -10 INVALID VARIABLE"}},
                     {"setval 0 \"Unknown", {"-ERR -4 PARAMETER MISSING"}},  // an unclosed quote drops the word
                     {"setval 0 \"", {"-ERR -4 PARAMETER MISSING"}},
                     {"getval 0", {"-ERR -4 PARAMETER MISSING"}},
                     {"getval 0 =x", {"-ERR -9 VARIABLE MISSING"}},
                     {"getval 0 acq_acqtime", {"-ERR -10 INVALID VARIABLE"}},
                     {"getval 0 ACQ_AcqTime=ignored", {"0.1", "+OK"}},
                     {"getval all ACQ_AcqType", {"DEV[0 Lumetra2 USB W0012_H07] 0", "DEV[D1] 0", "+OK"}},
                     {"getval all Nope", {"-ERR 1 ERROR"}},
                     {"getval 1 ACQ_AcqType", {"0", "+OK"}},
                 });
}

TEST(Variables, FilterChainSelectsTheHostIndex) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    // "Clusters" selects host index 2. An unknown name selects index 0 but is kept as typed. After
    // loadvariables the name comes back from the host: among names for index 0, "NoSuchChain"
    // sorts before "None" ('S' is below 'n'), so it is shown.
    run(*client, {
                     {"getval 0 ACQ_FiltChain", {"None", "+OK"}},
                     {"setval 0 ACQ_FiltChain=Clusters", {"+OK"}},
                     {"setval 0 ACQ_FiltChain=NoSuchChain", {"+OK"}},
                     {"setval 0 ACQ_FiltOutputMode=3", {"+OK"}},
                     {"getval 0 ACQ_FiltChain", {"NoSuchChain", "+OK"}},
                     {"loadvariables 0", {"+OK"}},
                     // Read back from the host: the first name (byte-wise) of the host's index 0.
                     {"getval 0 ACQ_FiltChain", {"NoSuchChain", "+OK"}},
                 });
    // Three separate calls are expected: Clusters as index 2, the unknown name as index 0, and the
    // output mode change to 3 on index 0.
    EXPECT_EQ(calls(harness, "SetFiltOutput 0 chainIndex=2 mode=0"), 1u);
    EXPECT_EQ(calls(harness, "SetFiltOutput 0 chainIndex=0 mode=0"), 1u);
    EXPECT_EQ(calls(harness, "SetFiltOutput 0 chainIndex=0 mode=3"), 1u);
}

TEST(Variables, HardwareItems) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    // Numeric and bool hardware values are read back with a trailing space, while the firmware
    // string has none. A read-only item such as HW_Temperature refuses setval with -13, not -10.
    run(*client, {
                     {"getval 0 HW_HV", {"100 ", "+OK"}},
                     {"setval 0 HW_HV=150.5", {"+OK"}},
                     {"getval 0 HW_HV", {"150.5 ", "+OK"}},
                     {"setval 0 HW_HV=abc", {"-ERR -12 INVALID VALUE"}},
                     {"setval 0 HW_Temperature=1", {"-ERR -13 CANNOT CHANGE VALUE"}},
                     {"getval 1 HW_Temperature", {"39.5 ", "+OK"}},
                     {"getval 0 HW_Firmware", {"LMT2-FW 3.14", "+OK"}},
                     {"setval 0 HW_BiasEnabled=false", {"+OK"}},
                     {"getval 0 HW_BiasEnabled", {"FALSE ", "+OK"}},
                 });
    // Only the accepted 150.5 reaches the host. The refused "abc" makes no setHwItem call.
    EXPECT_EQ(calls(harness, "setHwItem 0 HV -> 0"), 1u);
    // 1000 16-bit values need more than the first 1 KiB buffer: the value is read whole after growing it.
    Lines spectrum = client->request("getval 0 HW_Spectrum");
    ASSERT_EQ(spectrum.size(), 2u);
    // The spectrum values rise by 37 per entry, so the line starts "0 37 74 111 ".
    EXPECT_EQ(spectrum[0].rfind("0 37 74 111 ", 0), 0u);
    // The line stops at 1023 characters, so the spectrum's later values are missing from it.
    EXPECT_EQ(spectrum[0].size(), 1023u);  // formatted into a 1 KiB text, cut there
    // When the host cannot report its hardware items, the name is treated as unknown.
    harness.host().setFailure("getHwItemCount", sim::FailureMode::Next);
    EXPECT_EQ(client->request("getval 0 HW_HV"), Lines{"-ERR -10 INVALID VARIABLE"});
}

TEST(Variables, Listings) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    Lines names = client->request("listvariables 1");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "+OK");
    names.pop_back();
    // 24 acquisition and image variables, 5 constants, 2 x 25 DACs on each of the two chips, 5 hardware items.
    EXPECT_EQ(names.size(), 24u + 5u + 100u + 5u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.front(), "ACQ_AcqCount");
    Lines withStatus = names;
    withStatus.push_back("+OK");
    EXPECT_EQ(client->request("listvariables 1 other"), withStatus);

    Lines detail = client->request("listvariables 1 detail");
    // Each detail line is name|min|max|E or R|type|options|description, and R marks a read-only
    // entry. DOUBLE limits are the smallest positive and the largest double, and I32 limits are
    // ±2^31, both printed to six digits.
    for (const char* line : {
             "ACQ_RepeatEnabled|0|1|E|BOOL|Yes,No|",
             "ACQ_AcqTime|2.22507e-308|1.79769e+308|E|DOUBLE|",
             "ACQ_AcqCount|-2.14748e+09|2.14748e+09|E|I32|",
             "ACQ_FileOutputMode|0|6|E|I32|ASCII Matrix,ASCII Table[X.C],ASCII Table[X.Y.C],Binary matrix,"
             "Binary Table[X.C],Binary Table[X.Y.C],No file|",
             "CONST_TestingFrames|0|0|E|STRING|Yes,No|if Yes, FileName will be replaced by TestFileName.|",
             "DACV_THL[1]|0|511|E|U16|",
             "DACA_IKrum[1]|2.22507e-308|1.79769e+308|R|DOUBLE|",
             "HW_Temperature|2.22507e-308|1.79769e+308|R|DOUBLE||Chip temperature [C]|",
             "HW_Firmware|0|0|R|STRING||Readout firmware version|",
             "HW_Spectrum|0|65535|R|U16||Energy histogram of the last frame|",
         })
        EXPECT_NE(std::find(detail.begin(), detail.end(), line), detail.end()) << line;

    Lines values = client->request("listvariables 1 values");
    // The values listing is name=value. An empty file name still appears as "ACQ_FileName=".
    for (const char* line : {"ACQ_AcqTime=0.1", "CONST_Device Name=D1", "DACV_THL[1]=100", "HW_HV=100 ",
                             "ACQ_FileName=", "CONST_TestingFrames=FALSE"})
        EXPECT_NE(std::find(values.begin(), values.end(), line), values.end()) << line;

    // Not prefixed in all-devices mode.
    Lines all = client->request("listvariables all");
    // Device 0 has a single chip, so it has 24 + 5 + 50 + 5 = 84 names. The listing adds device
    // 1's 134 names and "+OK", 219 lines in all, with device 0's names first and unprefixed.
    EXPECT_EQ(all.size(), (24u + 5u + 50u + 5u) + names.size() + 1u);
    EXPECT_EQ(all[0], "ACQ_AcqCount");
}

TEST(Constants, ListAddAndPersist) {
    HarnessOptions options;
    // In "Default", the first "Shared" wins and the line without "=" is skipped. The "D1" section
    // overrides "Shared" for device 1.
    options.otherSections =
        "[Default]\nShared=fromDefault\nno equals sign here\nShared=second is ignored\n"
        "[D1]\nShared=fromDevice\nTestingFrames=TRUE\n";
    PluginHarness harness(options);
    auto client = harness.connectCommand();
    Lines constants = client->request("listconstants 1");
    const Lines head = {"Device Name=D1",
                        "FileNameEx=",
                        "FiltFileNameEx=",
                        "Shared=fromDevice",
                        "TestFileName=" + platform::joinPath(platform::temporaryDirectory(), "f.txt"),
                        "TestingFrames=TRUE",
                        "ASCII Matrix=0"};
    ASSERT_GE(constants.size(), head.size());
    // Device 1's constants come first in name order, then option labels such as "ASCII Matrix=0".
    EXPECT_EQ(Lines(constants.begin(), constants.begin() + static_cast<long>(head.size())), head);
    // 6 + 31 + 1 = 38 lines, and the second to last is the "Yes" option label.
    EXPECT_EQ(constants.size(), 6u + 31u + 1u);  // six constants, 31 option labels, status
    EXPECT_EQ(constants[constants.size() - 2], "Yes=TRUE");
    // Device 0 has no section of its own, so it reads the "Default" value.
    EXPECT_EQ(client->request("getval 0 CONST_Shared"), (Lines{"fromDefault", "+OK"}));
    // A hand-written constant keeps the options and description of a built-in one.
    Lines detail = client->request("listvariables 1 detail");
    EXPECT_NE(std::find(detail.begin(), detail.end(),
                        "CONST_TestingFrames|0|0|E|STRING|Yes,No|if Yes, FileName will be replaced by TestFileName.|"),
              detail.end());

    // A value after "=" may start with "@" to copy a constant. For example, "@Run" after
    // CONST_Run=43 stores 43 in ACQ_AcqCount.
    run(*client, {
                     {"addconstant 0", {"-ERR -4 PARAMETER MISSING"}},
                     {"addconstant 0 =x", {"-ERR -9 VARIABLE MISSING"}},
                     {"addconstant 0 Run=42", {"+OK"}},
                     // Quotes group words, not values: the value is an unclosed quote and drops out.
                     {"addconstant 1 Operator=\"A B\"", {"+OK"}},
                     {"addconstant 1 \"Sample Id=S 7\"", {"+OK"}},
                     {"setval 0 CONST_Run=43", {"+OK"}},
                     {"getval 0 CONST_Run", {"43", "+OK"}},
                     {"setval 0 ACQ_AcqCount=@Run", {"+OK"}},
                     {"getval 0 ACQ_AcqCount", {"43", "+OK"}},
                     {"getval 1 \"CONST_Sample Id\"", {"S 7", "+OK"}},
                     {"addconstant 0 Eq=a=b", {"+OK"}},  // further "=" pieces are ignored
                     {"getval 0 CONST_Eq", {"a", "+OK"}},
                     {"setval 1 \"CONST_Device Name=" + std::string(600, 'n') + "\"", {"+OK"}},
                 });
    // Written at once: section "Default" holds every new name, the device's section its values.
    const std::string ini = harness.iniText();
    // New names are appended to "Default" in the order they were added, after the hand-written
    // lines, which are kept as they are. "Operator" is written empty because its quoted value
    // dropped out.
    EXPECT_NE(ini.find("[Default]\nShared=fromDefault\nno equals sign here\nShared=second is ignored\nRun=42\n"
                       "Operator=\nSample Id=S 7\n"),
              std::string::npos)
        << ini;
    // The setval on device 0 writes 43 into that device's own section, while "Default" keeps 42.
    EXPECT_NE(ini.find("Run=43"), std::string::npos) << ini;

    // After the restart the INI file is read again. Device 0 finds its own Run=43, device 1 falls
    // back to Default's 42, and the 600-character device name survives whole.
    harness.restart();
    client = harness.connectCommand();
    run(*client, {
                     {"getval 0 CONST_Run", {"43", "+OK"}},
                     {"getval 1 CONST_Run", {"42", "+OK"}},
                     {"getval 1 CONST_Operator", {"", "+OK"}},
                     {"getval 1 \"CONST_Sample Id\"", {"S 7", "+OK"}},
                     {"getval 1 \"CONST_Device Name\"", {std::string(600, 'n'), "+OK"}},
                     {"getval 1 CONST_Shared", {"fromDevice", "+OK"}},
                 });
}

}  // namespace
}  // namespace telectl::test
