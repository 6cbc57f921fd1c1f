#include "plugins/telectl/config/PluginConfig.h"

#include "platform/SystemInfo.h"
#include "plugins/telectl/protocol/NumberText.h"

namespace telectl {
namespace {
constexpr const char* kMain = "Main";
}

PluginConfig::PluginConfig(std::string filePath)
    : ini_(std::move(filePath)), tempDirectory_(platform::temporaryDirectory()) {}

void PluginConfig::load() {
    std::string why;
    unreadable_.clear();
    if (ini_.access(&why) == platform::IniFile::Access::Unreadable) unreadable_ = why.empty() ? "unreadable" : why;
    const std::string computer = platform::computerName();
    corvaneName_ = readKey(kMain, "CorvaneName", computer);
    acqTimeOutFactor_.store(readReal(readKey(kMain, "AcqTimeOutFactor", "").c_str(), kDefaultAcqTimeOutFactor));
    commandPort_ = readInt(readKey(kMain, "CorvaneCommandPort", "").c_str(), kDefaultCommandPort);
    statusPort_ = readInt(readKey(kMain, "CorvaneStatusPort", "").c_str(), kDefaultStatusPort);
    noopInterval_ = readInt(readKey(kMain, "NoopInterval", "").c_str(), kDefaultNoopInterval);
    useJavaPlugins_ = readInt(readKey(kMain, "UseJavaPlugins", "").c_str(), 0) == 1;
}

bool PluginConfig::save() const {
    return writeKeys(kMain, {{"CorvaneName", corvaneName_},
                             {"AcqTimeOutFactor", writeReal(acqTimeOutFactor_.load())},
                             {"CorvaneCommandPort", writeInt(commandPort_)},
                             {"CorvaneStatusPort", writeInt(statusPort_)},
                             {"NoopInterval", writeInt(noopInterval_)},
                             {"UseJavaPlugins", useJavaPlugins_ ? "1" : "0"}});
}

std::string PluginConfig::readKey(const std::string& section, const std::string& key,
                                  const std::string& defaultText) const {
    std::string value = ini_.readString(section, key, defaultText);
    return value.empty() ? defaultText : value;
}

bool PluginConfig::writeKey(const std::string& section, const std::string& key, const std::string& value) const {
    return ini_.writeString(section, key, value);
}

bool PluginConfig::writeKeys(const std::string& section,
                             const std::vector<std::pair<std::string, std::string>>& entries) const {
    return ini_.writeStrings(section, entries);
}

std::vector<std::string> PluginConfig::readSection(const std::string& section) const {
    return ini_.readSection(section);
}

}  // namespace telectl
