#include "plugins/telectl/config/PluginConfig.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/SystemInfo.h"
#include "plugins/telectl/protocol/NumberText.h"

namespace telectl {
namespace {
constexpr const char* kMain = "Main";
// Room for a long list of clients; a value that fills it may have been cut and is refused.
constexpr int kListBufferSize = 4096;
}  // namespace

namespace {

// A telectl.ini that is a link is read and written at its target, so that saving updates the file the link names
// instead of replacing the link.
std::string throughLinks(std::string path) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::path(path), error)) return path;
    const std::filesystem::path target = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
    return error ? path : target.string();
}

}  // namespace

PluginConfig::PluginConfig(std::string filePath)
    : ini_(throughLinks(std::move(filePath))), tempDirectory_(platform::temporaryDirectory()) {}

bool PluginConfig::fileUsable(std::string* why) const {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(std::filesystem::path(ini_.path()), error);
    if (status.type() == std::filesystem::file_type::not_found) return true;
    // Only a regular file is opened: a FIFO would block the host's start, a device or folder is no settings file.
    if (!error && status.type() != std::filesystem::file_type::regular) {
        if (why) *why = "not a regular file";
        return false;
    }
    return true;
}

bool PluginConfig::fileWritable(std::string* why) const {
    if (!fileUsable(why)) return false;
    if (!unreadable_.empty()) {
        if (why) *why = "it could not be read at start (" + unreadable_ + ")";
        return false;
    }
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(std::filesystem::path(ini_.path()), error);
    // A file marked read-only is the lab's to change, even for an account that could replace it.
    using std::filesystem::perms;
    if (!error && status.type() == std::filesystem::file_type::regular &&
        (status.permissions() & (perms::owner_write | perms::group_write | perms::others_write)) == perms::none) {
        if (why) *why = "the file is read-only";
        return false;
    }
    return true;
}

// The six keys of section "Main" that load() reads and save() writes, in the file's order: each row reads its value
// (the default when the key is missing or empty) and writes it back.
struct PluginConfig::Key {
    const char* name;
    void (*read)(PluginConfig& config, const std::string& text);
    std::string (*write)(const PluginConfig& config);
};

const PluginConfig::Key PluginConfig::kKeys[] = {
    {"CorvaneName", [](PluginConfig& c, const std::string& text) { c.corvaneName_ = text; },
     [](const PluginConfig& c) { return c.corvaneName_; }},
    {"AcqTimeOutFactor",
     [](PluginConfig& c, const std::string& text) {
         c.acqTimeOutFactor_.store(readReal(text.c_str(), kDefaultAcqTimeOutFactor));
     },
     [](const PluginConfig& c) { return writeReal(c.acqTimeOutFactor_.load()); }},
    {"CorvaneCommandPort",
     [](PluginConfig& c, const std::string& text) { c.commandPort_ = readInt(text.c_str(), kDefaultCommandPort); },
     [](const PluginConfig& c) { return writeInt(c.commandPort_); }},
    {"CorvaneStatusPort",
     [](PluginConfig& c, const std::string& text) { c.statusPort_ = readInt(text.c_str(), kDefaultStatusPort); },
     [](const PluginConfig& c) { return writeInt(c.statusPort_); }},
    {"NoopInterval",
     [](PluginConfig& c, const std::string& text) { c.noopInterval_ = readInt(text.c_str(), kDefaultNoopInterval); },
     [](const PluginConfig& c) { return writeInt(c.noopInterval_); }},
    {"UseJavaPlugins",
     [](PluginConfig& c, const std::string& text) { c.useJavaPlugins_ = readInt(text.c_str(), 0) == 1; },
     [](const PluginConfig& c) { return std::string(c.useJavaPlugins_ ? "1" : "0"); }},
};

void PluginConfig::load() {
    std::string why;
    unreadable_.clear();
    if (!fileUsable(&why))
        unreadable_ = why;
    else if (ini_.access(&why) == platform::IniFile::Access::Unreadable)
        unreadable_ = why.empty() ? "unreadable" : why;
    // The name defaults to the computer's.
    const std::string computer = platform::computerName();
    for (const Key& key : kKeys)
        key.read(*this, readKey(kMain, key.name, std::string_view(key.name) == "CorvaneName" ? computer : ""));
    loadNetworkKeys();
}

// Optional keys that are only read (save() leaves them as the lab wrote them). An absent key keeps today's behaviour
// (every address, everyone); a value that cannot be used closes the ports to all but the loopback, since a typo must
// not open them to everyone.
void PluginConfig::loadNetworkKeys() {
    problems_.clear();
    listenAddress_ = 0;
    allowedClients_ = ClientAllowList();
    const bool usable = fileUsable();
    const std::string address = usable ? ini_.readString(kMain, "ListenAddress", "") : std::string();
    if (!address.empty()) {
        if (const std::optional<std::uint32_t> parsed = parseIpv4(address)) {
            listenAddress_ = *parsed;
        } else {
            listenAddress_ = kLoopbackAddress;
            problems_.push_back("ListenAddress=" + address +
                                " is not an IPv4 address; listening on the loopback (127.0.0.1) only");
        }
    }
    const std::string list = usable ? ini_.readString(kMain, "AllowedClients", "", kListBufferSize) : std::string();
    std::string why;
    std::optional<ClientAllowList> parsed;
    if (list.size() >= static_cast<std::size_t>(kListBufferSize - 1))
        why = "longer than " + std::to_string(kListBufferSize - 2) + " characters";
    else
        parsed = ClientAllowList::parse(list, &why);
    if (parsed) {
        allowedClients_ = *parsed;
    } else {
        const std::string problem = "AllowedClients=" + list.substr(0, 200) + " cannot be used (" + why + ")";
        allowedClients_ = ClientAllowList::loopbackOnly(problem + "; only 127.0.0.1 may connect");
        problems_.push_back(allowedClients_.note());
    }
}

bool PluginConfig::save(std::string* why) const {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const Key& key : kKeys) entries.emplace_back(key.name, key.write(*this));
    if (!fileWritable(why)) return false;
    if (writeKeys(kMain, entries)) return true;
    if (why) *why = "the file or its folder cannot be written";
    return false;
}

std::string PluginConfig::readKey(const std::string& section, const std::string& key,
                                  const std::string& defaultText) const {
    if (!fileUsable()) return defaultText;
    std::string value = ini_.readString(section, key, defaultText);
    return value.empty() ? defaultText : value;
}

bool PluginConfig::writeKey(const std::string& section, const std::string& key, const std::string& value) const {
    return fileWritable() && ini_.writeString(section, key, value);
}

bool PluginConfig::writeKeys(const std::string& section,
                             const std::vector<std::pair<std::string, std::string>>& entries) const {
    return fileWritable() && ini_.writeStrings(section, entries);
}

std::vector<std::string> PluginConfig::readSection(const std::string& section) const {
    if (!fileUsable()) return {};
    return ini_.readSection(section);
}

}  // namespace telectl
