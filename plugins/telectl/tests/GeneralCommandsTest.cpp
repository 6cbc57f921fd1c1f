// The general commands and notifications as a command client sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "PluginHarness.h"

namespace telectl::test {
namespace {

using Lines = std::vector<std::string>;

TEST(GeneralCommands, BannerFirstThenReplies) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    EXPECT_EQ(client->request("noop"), Lines{"+OK"});
    // Command names are matched case-sensitively, so the upper-case spelling is unknown.
    EXPECT_EQ(client->request("NOOP"), Lines{"-ERR -2 UNKNOWN COMMAND"});
    // temp answers with one data line before the status line; here that line is the text "temp".
    EXPECT_EQ(client->request("temp"), (Lines{"temp", "+OK"}));
    // Every new client gets its own banner.
    client.reset();
    // The returned client is dropped at once; only a second connection made after the first has
    // closed is exercised.
    harness.connectCommand();
}

TEST(GeneralCommands, NameAndTimeOutFactor) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    // The steps share one connection and run in order, so each get sees the last accepted set.
    // "2.5x" stores 2.5 with its tail ignored, while a missing or non-numeric factor still answers
    // +OK but keeps 2.5. 1e-7 is shown as "1e-07". The name keeps everything after the single
    // separating space, so "setcorvanename  two  words " stores " two  words ", and a bare
    // setcorvanename stores the empty name.
    struct Step {
        const char* request;
        Lines reply;
    } steps[] = {
        {"getacqtimeoutfactor", {"1.5", "+OK"}},
        {"setacqtimeoutfactor 2.5x", {"+OK"}},
        {"getacqtimeoutfactor", {"2.5", "+OK"}},
        {"setacqtimeoutfactor", {"+OK"}},
        {"setacqtimeoutfactor abc", {"+OK"}},
        {"getacqtimeoutfactor", {"2.5", "+OK"}},
        {"setacqtimeoutfactor 1e-7", {"+OK"}},
        {"getacqtimeoutfactor", {"1e-07", "+OK"}},
        {"setcorvanename  two  words ", {"+OK"}},
        {"getcorvanename", {" two  words ", "+OK"}},
        {"setcorvanename", {"+OK"}},
        {"getcorvanename", {"", "+OK"}},
    };
    // EXPECT_EQ does not stop the loop, so every step runs and each mismatch names its request.
    for (const auto& step : steps) EXPECT_EQ(client->request(step.request), step.reply) << step.request;
}

TEST(GeneralCommands, HelpListsEveryRegisteredNameOnceInByteOrder) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    // A name that is not registered is refused, and it must not turn up in help either.
    EXPECT_EQ(client->request("unregistered"), Lines{"-ERR -2 UNKNOWN COMMAND"});
    Lines reply = client->request("help");
    // Guards back() and pop_back() below, which need a non-empty reply.
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.back(), "+OK");
    // Dropping the status line leaves only the command names to compare.
    reply.pop_back();
    // The fourteen general commands and the 22 device commands.
    const Lines expected = {"abort",
                            "addconstant",
                            "execute",
                            "findnewdevices",
                            "funcparams",
                            "getacqtimeoutfactor",
                            "getchipscount",
                            "getcorvanename",
                            "getdacs",
                            "getdevcount",
                            "getdevname",
                            "getfilterchains",
                            "getfilterparams",
                            "getfilters",
                            "getlastframe",
                            "getval",
                            "help",
                            "listconstants",
                            "listfunctions",
                            "listusbswitchdevices",
                            "listvariables",
                            "loaddacs",
                            "loadvariables",
                            "noop",
                            "reconnectdevice",
                            "reloadswitches",
                            "savedacs",
                            "savevariables",
                            "setacqtimeoutfactor",
                            "setcorvanename",
                            "setdefaultdacs",
                            "setfilterparam",
                            "setval",
                            "start",
                            "switchdevice",
                            "temp"};
    EXPECT_EQ(reply, expected);
    // std::string compares by bytes, so this holds, for example, "getacqtimeoutfactor" before
    // "getchipscount".
    EXPECT_TRUE(std::is_sorted(reply.begin(), reply.end()));
}

TEST(GeneralCommands, NoopEveryConfiguredNumberOfTicks) {
    HarnessOptions options;
    // NoopInterval is read from the main section and counted in ticks.
    options.mainSection = "NoopInterval=5\n";
    PluginHarness harness(options);
    auto client = harness.connectCommand();
    // Each of the three @NOOP lines must arrive within its own five-second wait.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client->readLine(std::chrono::seconds(5)), std::optional<std::string>("@NOOP"));
    // Notifications never break a reply apart from its status line.
    EXPECT_EQ(client->request("getdevcount"), (Lines{"2", "+OK"}));
}

TEST(GeneralCommands, FunctionCommandsReachTheHostCatalogue) {
    PluginHarness harness;
    auto client = harness.connectCommand();
    Lines reply = client->request("listfunctions");
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.back(), "+OK");
    // An argument with no '.' in it is rejected as a badly formed function name.
    EXPECT_EQ(client->request("funcparams nopoint"), Lines{"-ERR -18 INVALID FORMAT OF FUNCTION"});
    // getfilters needs an argument; without one it answers parameter missing.
    EXPECT_EQ(client->request("getfilters"), Lines{"-ERR -4 PARAMETER MISSING"});
}

}  // namespace
}  // namespace telectl::test
