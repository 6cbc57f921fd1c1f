#include "plugins/telectl/config/PluginConfig.h"

#include <optional>

#include "platform/SystemInfo.h"
#include "plugins/telectl/protocol/NumberText.h"

namespace telectl {
namespace {
constexpr const char* kMain = "Main";
// Room for a long list of clients; a value that fills it may have been cut and is refused.
constexpr int kListBufferSize = 4096;
}  // namespace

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
    loadNetworkKeys();
}

// Optional keys that are only read (save() leaves them as the lab wrote them). A value that cannot be used is
// reported and its key keeps today's behaviour: every address, everyone.
void PluginConfig::loadNetworkKeys() {
    problems_.clear();
    listenAddress_ = 0;
    allowedClients_ = ClientAllowList();
    const std::string address = ini_.readString(kMain, "ListenAddress", "");
    if (!address.empty()) {
        if (const std::optional<std::uint32_t> parsed = parseIpv4(address))
            listenAddress_ = *parsed;
        else
            problems_.push_back("ListenAddress=" + address +
                                " is not an IPv4 address; listening on every address instead");
    }
    const std::string list = ini_.readString(kMain, "AllowedClients", "", kListBufferSize);
    std::string why;
    std::optional<ClientAllowList> parsed;
    if (list.size() >= static_cast<std::size_t>(kListBufferSize - 1))
        why = "longer than " + std::to_string(kListBufferSize - 2) + " characters";
    else
        parsed = ClientAllowList::parse(list, &why);
    if (parsed)
        allowedClients_ = *parsed;
    else
        problems_.push_back("AllowedClients=" + list.substr(0, 200) + " cannot be used (" + why +
                            "); every client is allowed instead");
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
