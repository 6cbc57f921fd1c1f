#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/Console.h"
#include "sim/SimHost.h"
#include "sim/tests/TestSupport.h"

namespace {

using namespace simtest;
using ::testing::ElementsAre;

class ConsoleTest : public ::testing::Test {
protected:
    TempDir dir;
    sim::SimHost host{quietOptions(dir.path())};
    sim::Console console{host};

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
        {"fail getDacs sometimes", "error: expected next, always or off: sometimes"},
        {"fail getDacz next", "error: unknown operation getDacz"},
        {"fail getDacs", "error: usage: fail <operation> next|always|off"},
        {"infomsg", "error: usage: infomsg <n> <text>"},
        {"infomsg 12 hi", "error: no device 12"},
        {"plug 3", "error: usage: plug"},
        {"dacanalog 1 50 -1", "error: no DAC 50 on device 1"},
        {"dacanalog 1 3 low", "error: bad level: low"},
        {"dacanalog 1 3", "error: usage: dacanalog <dev> <index> <level>|off"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.line), c.reply) << c.line;
    EXPECT_EQ(host.deviceCount(), 2);
    EXPECT_FALSE(host.isBusy(0));
    EXPECT_TRUE(console.execute("   ").lines.empty());
}

TEST_F(ConsoleTest, CommandsActOnTheHost) {
    ASSERT_EQ(host.loadPlugin(recorderPath()), 0);

    EXPECT_EQ(run("event dtxctrl \"DACs set\" 1"), "ok");
    EXPECT_EQ(run("event dtxctrl AcqStarted"), "ok");
    host.waitIdle();
    EXPECT_THAT(recorderEvents(host), ElementsAre("DACs set 1", "AcqStarted 0"));

    EXPECT_EQ(run("busy 1 on"), "ok");
    EXPECT_TRUE(host.isBusy(1));
    EXPECT_EQ(run("busy 1 off"), "ok");
    EXPECT_FALSE(host.isBusy(1));

    EXPECT_EQ(run("busy 0 on 100"), "ok");
    std::int32_t ready = 0;
    ASSERT_EQ(host.view().waitDeviceReady(0, &ready, 0), 0);
    EXPECT_EQ(ready, 0);
    ASSERT_EQ(host.view().waitDeviceReady(0, &ready, 10000), 0);
    EXPECT_EQ(ready, 1) << "released by itself";

    EXPECT_EQ(run("dacanalog 1 28 -1"), "ok");
    double levels[25];
    ASSERT_EQ(host.view().getDacsAnalog(1, levels, 25, 1), 0);
    EXPECT_EQ(levels[3], -1.0);
    EXPECT_EQ(run("dacanalog 1 28 off"), "ok");
    ASSERT_EQ(host.view().getDacsAnalog(1, levels, 25, 1), 0);
    EXPECT_NE(levels[3], -1.0);

    EXPECT_EQ(run("infomsg 1   HV ramp  done "), "ok");
    std::int32_t value = 0;
    const char* text = "";
    ASSERT_EQ(host.view().getInfoMessage(1, &value, &text), 0);
    EXPECT_STREQ(text, "HV ramp  done");

    EXPECT_EQ(run("fail getDeviceLabel next"), "ok");
    char label[host::kDeviceLabelSize];
    EXPECT_EQ(host.view().getDeviceLabel(0, label), -1);
    EXPECT_EQ(host.view().getDeviceLabel(0, label), 0);
    EXPECT_EQ(run("fail getDeviceLabel always"), "ok");
    EXPECT_EQ(host.view().getDeviceLabel(0, label), -1);
    EXPECT_EQ(run("fail getDeviceLabel off"), "ok");
    EXPECT_EQ(host.view().getDeviceLabel(0, label), 0);

    EXPECT_EQ(run("plug"), "ok");
    EXPECT_EQ(host.deviceCount(), 2);
    EXPECT_EQ(host.view().findNewDevices(), 0);
    EXPECT_EQ(host.deviceCount(), 3);

    auto log = console.execute("log");
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines.back(), "ok");
    EXPECT_THAT(log.lines, ::testing::Contains("event dtxctrl DACs set 1"));
    EXPECT_THAT(log.lines, ::testing::Contains("device plug 2"));

    auto quit = console.execute("quit");
    EXPECT_TRUE(quit.quit);
    EXPECT_THAT(quit.lines, ElementsAre("ok"));
}

}  // namespace
