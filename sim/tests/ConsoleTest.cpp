/*
 * Drives the text console against a simulated host. Each execute returns reply lines whose last
 * line is "ok" or an "error: ..." reason, plus a quit flag. The tests check the reason given for
 * each malformed line, and check that accepted commands change the host's events, busy state,
 * failure injection, DAC levels, info messages, detector settings, beam and plugged devices. They
 * also check that the journal, "log", "help" and "quit" report what was done.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/Console.h"
#include "sim/SimHost.h"
#include "sim/tests/TestSupport.h"

namespace {

using namespace simtest;
using ::testing::ElementsAre;

// Every malformed detector subcommand shares this one usage reply.
constexpr const char* kDetectorUsage =
    "error: usage: detector <dev> preset <name> | detector <dev> set <knob> <value> | detector <dev> show";

class ConsoleTest : public ::testing::Test {
protected:
    TempDir dir;
    sim::SimHost host{quietOptions(dir.path())};
    sim::Console console{host};

    // Only the last reply line is returned (the "ok" or the error), or an empty string when there
    // are no lines.
    std::string run(const std::string& line) {
        auto reply = console.execute(line);
        return reply.lines.empty() ? std::string() : reply.lines.back();
    }
};

TEST_F(ConsoleTest, RejectsMalformedCommandsWithAReason) {
    struct Case {
        const char* line;
        const char* reply;
    };
    // Counts for "fail" must be whole numbers from 1. "unplug" of an absent device and "replug" of
    // a plugged one each have their own reason.
    const Case cases[] = {
        {"bogus", "error: unknown command bogus"},
        {"event dtxctrl", "error: usage: event <module> <event> [arg]"},
        {"event dtxctrl AcqStarted x1", "error: argument is not a number: x1"},
        {"event dtxctrl \"DACs set 1", "error: unterminated quote"},
        {"busy 0", "error: usage: busy <dev> on|off [ms]"},
        {"busy zero on", "error: device is not a number: zero"},
        {"busy 0 maybe", "error: expected on or off: maybe"},
        {"busy 0 on -5", "error: bad time in ms: -5"},
        {"busy 0 off 100", "error: a release time goes with on"},
        {"busy 9 on", "error: no device 9"},
        {"fail getDacs sometimes", "error: expected next, always, off or a count from 1: sometimes"},
        {"fail getDacs 0", "error: expected next, always, off or a count from 1: 0"},
        {"fail getDacs -2", "error: expected next, always, off or a count from 1: -2"},
        {"fail getDacs 2x", "error: expected next, always, off or a count from 1: 2x"},
        {"fail getDacz 2", "error: unknown operation getDacz"},
        {"fail getDacz next", "error: unknown operation getDacz"},
        {"fail getDacs", "error: usage: fail <operation> next|always|off|<n>"},
        {"infomsg", "error: usage: infomsg <n> <text>"},
        {"infomsg 12 hi", "error: no device 12"},
        {"plug 3", "error: usage: plug"},
        {"unplug", "error: usage: unplug <dev>"},
        {"unplug 1 2", "error: usage: unplug <dev>"},
        {"unplug one", "error: device is not a number: one"},
        {"unplug 9", "error: no device 9 plugged in"},
        {"replug", "error: usage: replug <dev>"},
        {"replug 1", "error: device 1 is not unplugged"},
        {"dacanalog 1 50 -1", "error: no DAC 50 on device 1"},
        {"dacanalog 1 3 low", "error: bad level: low"},
        {"dacanalog 1 3", "error: usage: dacanalog <dev> <index> <level>|off"},
        {"detector 0", kDetectorUsage},
        {"detector 0 preset", kDetectorUsage},
        {"detector 0 preset wide noisy", kDetectorUsage},
        {"detector 0 reset", kDetectorUsage},
        {"detector 0 set deadFraction", kDetectorUsage},
        {"detector zero preset wide", "error: device is not a number: zero"},
        {"detector 9 preset wide", "error: no device 9"},
        {"detector 9 set deadFraction 0.1", "error: no device 9"},
        {"detector 9 show", "error: no device 9"},
        {"detector 0 preset shiny", "error: unknown preset shiny (default, wide, noisy, damaged)"},
        {"detector 0 set warpFactor 9", "error: unknown knob warpFactor"},
        {"detector 0 set deadFraction 2", "error: deadFraction must be 0 to 1: 2"},
        {"detector 0 set noiseWidthMean 0", "error: noiseWidthMean must be 0.001 to 100: 0"},
        {"detector 0 set deadFraction lots", "error: expected a number for deadFraction: lots"},
        {"detector 0 set hotRate nan", "error: expected a number for hotRate: nan"},
        {"detector 0 set clusterRadius 2.5", "error: expected a whole number for clusterRadius: 2.5"},
        {"detector 0 set clusterRow 256", "error: clusterRow must be 0 to 255: 256"},
        {"detector 0 set realTime maybe", "error: expected on or off for realTime: maybe"},
    };
    // Refused lines still add journal entries, as the check below expects.
    const auto before = host.journal().size();
    for (const auto& c : cases) EXPECT_EQ(run(c.line), c.reply) << c.line;
    // Refused detector knobs must leave device 0's default settings in place.
    EXPECT_EQ(host.detectorSettings(0)->deadFraction, 0.0) << "a refused knob leaves the chip alone";
    EXPECT_EQ(host.detectorSettings(0)->thl.spread, 2.5);
    EXPECT_GT(host.journal().size(), before);
    EXPECT_EQ(host.deviceCount(), 2);
    EXPECT_FALSE(host.isBusy(0));
    // A line of blanks gives no reply lines at all, not even "ok".
    EXPECT_TRUE(console.execute("   ").lines.empty());
}

TEST_F(ConsoleTest, CommandsActOnTheHost) {
    ASSERT_EQ(host.loadPlugin(recorderPath()), 0);

    // Quotes join "DACs set" into one event name. An event given without an argument reaches the
    // recorder with 0.
    EXPECT_EQ(run("event dtxctrl \"DACs set\" 1"), "ok");
    EXPECT_EQ(run("event dtxctrl AcqStarted"), "ok");
    host.waitIdle();
    EXPECT_THAT(recorderEvents(host), ElementsAre("DACs set 1", "AcqStarted 0"));

    EXPECT_EQ(run("busy 1 on"), "ok");
    EXPECT_TRUE(host.isBusy(1));
    EXPECT_EQ(run("busy 1 off"), "ok");
    EXPECT_FALSE(host.isBusy(1));

    // Given a time, busy releases the device by itself: a zero-timeout poll still sees busy, but a
    // longer wait sees ready.
    EXPECT_EQ(run("busy 0 on 100"), "ok");
    std::int32_t ready = 0;
    ASSERT_EQ(host.view().waitDeviceReady(0, &ready, 0), 0);
    EXPECT_EQ(ready, 0);
    ASSERT_EQ(host.view().waitDeviceReady(0, &ready, 10000), 0);
    EXPECT_EQ(ready, 1) << "released by itself";

    // The test expects DAC index 28 of device 1 to appear at levels[3] among the 25 levels read,
    // and "off" to remove the forced level.
    EXPECT_EQ(run("dacanalog 1 28 -1"), "ok");
    double levels[25];
    ASSERT_EQ(host.view().getDacsAnalog(1, levels, 25, 1), 0);
    EXPECT_EQ(levels[3], -1.0);
    EXPECT_EQ(run("dacanalog 1 28 off"), "ok");
    ASSERT_EQ(host.view().getDacsAnalog(1, levels, 25, 1), 0);
    EXPECT_NE(levels[3], -1.0);

    // Spaces around the text are dropped, but the double space inside it is kept.
    EXPECT_EQ(run("infomsg 1   HV ramp  done "), "ok");
    std::int32_t value = 0;
    const char* text = "";
    ASSERT_EQ(host.view().getInfoMessage(1, &value, &text), 0);
    EXPECT_STREQ(text, "HV ramp  done");

    // "next" fails one call. "always" fails every call until "off". A count of 3 lets two calls
    // pass, fails the third, then passes again.
    EXPECT_EQ(run("fail getDeviceLabel next"), "ok");
    char label[host::kDeviceLabelSize];
    EXPECT_EQ(host.view().getDeviceLabel(0, label), -1);
    EXPECT_EQ(host.view().getDeviceLabel(0, label), 0);
    EXPECT_EQ(run("fail getDeviceLabel always"), "ok");
    EXPECT_EQ(host.view().getDeviceLabel(0, label), -1);
    EXPECT_EQ(run("fail getDeviceLabel off"), "ok");
    EXPECT_EQ(host.view().getDeviceLabel(0, label), 0);
    EXPECT_EQ(run("fail getDeviceLabel 3"), "ok");
    EXPECT_EQ(host.view().getDeviceLabel(0, label), 0);
    EXPECT_EQ(host.view().getDeviceLabel(0, label), 0);
    EXPECT_EQ(host.view().getDeviceLabel(0, label), -1);
    EXPECT_EQ(host.view().getDeviceLabel(0, label), 0);

    // A preset changes only the named device: "wide" sets a THL spread of 6 and a trim
    // non-uniformity of 0.10 on device 1.
    EXPECT_EQ(run("detector 1 preset wide"), "ok");
    EXPECT_EQ(host.detectorSettings(1)->thl.spread, 6.0);
    EXPECT_EQ(host.detectorSettings(1)->trimNonUniformity, 0.10);
    EXPECT_EQ(host.detectorSettings(0)->thl.spread, 2.5) << "the other device keeps its chip";
    EXPECT_EQ(run("detector 1 set hotFraction 0.01"), "ok");
    EXPECT_EQ(run("detector 1 set realTime on"), "ok");
    // clusterRadius accepts a negative whole number.
    EXPECT_EQ(run("detector 1 set clusterRadius -1"), "ok");
    const auto settings = host.detectorSettings(1);
    EXPECT_EQ(settings->hotFraction, 0.01);
    EXPECT_TRUE(settings->realTime);
    EXPECT_EQ(settings->thl.spread, 6.0) << "a knob changes only itself";
    auto show = console.execute("detector 1 show");
    EXPECT_EQ(show.lines.back(), "ok");
    // "show" prints one "name value" line per knob, with flags as on or off.
    EXPECT_THAT(show.lines, ::testing::IsSupersetOf({"thlSpread 6", "hotFraction 0.01", "realTime on",
                                                     "clusterRadius -1", "counterMax 16777215"}));
    EXPECT_EQ(run("detector 1 set realTime off"), "ok");
    const auto truth = host.truth(1);
    int hot = 0;
    // 1% hot pixels of 65536 is about 655, so more than 400 shows the truth was rebuilt from the
    // new settings.
    for (int p = 0; p < 65536; ++p) hot += truth->hot(p);
    EXPECT_GT(hot, 400) << "the truth is the new chip's";

    EXPECT_EQ(run("unplug 1"), "ok");
    EXPECT_EQ(host.deviceCount(), 1);
    EXPECT_EQ(run("unplug 1"), "error: no device 1 plugged in");
    EXPECT_EQ(run("replug 1"), "ok");
    EXPECT_EQ(host.deviceCount(), 2);

    // "plug" changes the device count only after the host looks for new devices.
    EXPECT_EQ(run("plug"), "ok");
    EXPECT_EQ(host.deviceCount(), 2);
    EXPECT_EQ(host.view().findNewDevices(), 0);
    EXPECT_EQ(host.deviceCount(), 3);

    auto log = console.execute("log");
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back(), "ok");
    EXPECT_THAT(log.lines, ::testing::Contains("event dtxctrl DACs set 1"));
    // The log holds both console commands and device events such as the plug of device 2.
    EXPECT_THAT(log.lines, ::testing::Contains("device plug 2"));

    auto quit = console.execute("quit");
    // "quit" replies "ok" and sets the quit flag for the caller to stop on.
    EXPECT_TRUE(quit.quit);
    EXPECT_THAT(quit.lines, ElementsAre("ok"));
}

TEST_F(ConsoleTest, BeamSetsWhatShinesOnADeviceOrSaysWhyNot) {
    using Kind = sim::detector::Illumination::Kind;
    // Any wrong form after "beam <dev>" gets this one reason; only a bare "beam <dev>" gets the
    // full usage.
    const char* usage = "error: expected off, spot <x> <y> <sigma> <rate> [energy] or flat <rate> [energy]";
    struct Case {
        const char* line;
        std::string reply;
    };
    const Case cases[] = {
        {"beam 0", "error: usage: beam <dev> off | spot <x> <y> <sigma> <rate> [energy] | flat <rate> [energy]"},
        {"beam 0 dim", usage},
        {"beam 0 off 3", usage},
        {"beam 0 spot 1 2 3", usage},
        {"beam 0 flat", usage},
        {"beam zero off", "error: device is not a number: zero"},
        {"beam 9 off", "error: no device 9"},
        {"beam 0 spot 128 128 0 1000", "error: sigma must be above 0 to 10000: 0"},
        {"beam 0 flat -1", "error: rate must be 0 to 1000000000: -1"},
        {"beam 0 flat 10 0", "error: energy must be above 0 to 10000: 0"},
        {"beam 0 flat lots", "error: expected a number for rate: lots"},
        {"beam 0 spot 128 nan 3 4", "error: expected a number for y: nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.line), c.reply) << c.line;
    // Device 0 starts with a spot beam, and none of the refused lines changed it.
    EXPECT_EQ(host.illumination(0)->kind, Kind::Spot) << "refused words change nothing";

    // The spot set after the flat beam leaves out an energy, so the 60 from the flat beam is kept.
    EXPECT_EQ(run("beam 1 flat 2000 60"), "ok");
    EXPECT_EQ(run("beam 1 spot 10 20 5 300"), "ok");
    const auto light = host.illumination(1);
    EXPECT_EQ(light->kind, Kind::Spot);
    EXPECT_EQ(light->column, 10.0);
    EXPECT_EQ(light->row, 20.0);
    EXPECT_EQ(light->sigma, 5.0);
    EXPECT_EQ(light->rate, 300.0);
    EXPECT_EQ(light->energy, 60.0) << "an energy left out stays";
    EXPECT_EQ(run("beam 1 off"), "ok");
    EXPECT_EQ(host.illumination(1)->kind, Kind::Off);
    EXPECT_EQ(host.illumination(0)->kind, Kind::Spot) << "per device";
    // The journal records the spot with the kept energy filled in.
    EXPECT_EQ(host.journalLog().count("device", "beam 1 spot 10 20 5 300 60"), 1u);
}

}  // namespace

// The help lists every command's usages once, a program's own commands before "log".
TEST_F(ConsoleTest, HelpListsEveryUsage) {
    // Built-in usages in their listed order; "log", "help" and "quit" always come last.
    const std::string builtIn =
        "event <module> <event> [arg] | plug | unplug <dev> | replug <dev> | busy <dev> on|off [ms] | fail "
        "<operation> next|always|off|<n> | infomsg <n> <text> | dacanalog <dev> <index> <level>|off | detector "
        "<dev> preset default|wide|noisy|damaged | detector <dev> set <knob> <value> | detector <dev> show | beam "
        "<dev> off | beam <dev> spot <x> <y> <sigma> <rate> [energy] | beam <dev> flat <rate> [energy]";
    EXPECT_THAT(console.execute("help").lines, ElementsAre(builtIn + " | log | help | quit", "ok"));
    // An added command's usage goes after the built-ins but before "log", and its handler answers
    // lines that start with its name.
    console.addCommand("equalize", "equalize <dev> [file]", [](const std::vector<std::string>&) {
        return sim::Console::Reply{{"ok"}, false};
    });
    EXPECT_THAT(console.execute("help").lines,
                ElementsAre(builtIn + " | equalize <dev> [file] | log | help | quit", "ok"));
    EXPECT_EQ(run("equalize 0"), "ok");
}
