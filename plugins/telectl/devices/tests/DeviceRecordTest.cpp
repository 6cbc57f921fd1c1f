// A device record against the simulated host, for what no command shows directly: the "$" expansion of
// constants that the acquisition start applies to file names.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/TestSupport.h"
#include "plugins/telectl/config/PluginConfig.h"
#include "plugins/telectl/devices/DeviceRecord.h"
#include "plugins/telectl/net/CommandServer.h"
#include "plugins/telectl/net/LineServer.h"
#include "sim/SimHost.h"

namespace telectl {
namespace {

class DeviceRecordTest : public ::testing::Test {
protected:
    DeviceRecordTest() {
        directory_ = temp_.path();
        sim::SimHostOptions options;
        options.configDirectory = directory_.string() + "/";
        options.echoLog = false;
        host_ = std::make_unique<sim::SimHost>(options);
        config_ = std::make_unique<PluginConfig>((directory_ / "telectl.ini").string());
        config_->load();
    }
    ~DeviceRecordTest() override {
        config_.reset();
        host_.reset();
    }

    platform::testing::TempDir temp_{"devicerecord"};
    std::filesystem::path directory_;
    std::unique_ptr<sim::SimHost> host_;
    std::unique_ptr<PluginConfig> config_;
    CommandServer commandServer_{0};
    LineServer statusServer_{0};
};

TEST_F(DeviceRecordTest, ExpandConstants) {
    DeviceRecord record(host_->view(), 1, commandServer_, statusServer_, *config_);
    ASSERT_EQ(record.name(), "D1");
    record.addConstant("Nested", "$Frames$");
    record.addConstant("Path", "C:\\runs");
    const struct {
        const char* text;
        const char* expanded;
    } cases[] = {
        {"run_$Device Name$_$open part", "run_D1_"},  // an unmatched "$" drops what follows it
        {"$Unknown$.txt", "$Unknown$.txt"},
        {"$Frames$", "0"},             // option label
        {"$ACQ_AcqCount$", "1"},       // any variable
        {"$TestingFrames$", "FALSE"},  // a constant before a variable or label of that name
        {"$Nested$", "$Frames$"},      // resolved text is not expanded again
        {"$Path$\\f_$HW_HV$", "C:\\runs\\f_100 "},
        {"a$$b", "a$$b"},
        {"$", ""},
        {"no dollars", "no dollars"},
    };
    for (const auto& c : cases) EXPECT_EQ(record.expandConstants(c.text), c.expanded) << c.text;
}

TEST_F(DeviceRecordTest, RecordWithoutDeviceHasNoDacsButWorkingVariables) {
    DeviceRecord record(host_->view(), -1, commandServer_, statusServer_, *config_);
    std::vector<std::string> lines;
    EXPECT_EQ(record.dacLines(0, lines), -8);
    EXPECT_EQ(record.loadDacs(), 0);
    EXPECT_EQ(record.setValue("CONST_FileNameEx", "x"), 0);
    std::string value;
    EXPECT_EQ(record.getValue("CONST_FileNameEx", value), 0);
    EXPECT_EQ(value, "x");
    EXPECT_EQ(record.getValue("DACV_THL[0]", value), -10);
}

}  // namespace
}  // namespace telectl
