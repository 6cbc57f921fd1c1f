// The plug-in's settings in "telectl.ini" (section "Main"), and generic access to the other sections of
// that file for the device side (constants, USB switches).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/IniFile.h"
#include "plugins/telectl/net/ClientAllowList.h"

namespace telectl {

class PluginConfig {
public:
    static constexpr double kDefaultAcqTimeOutFactor = 1.5;
    static constexpr int32_t kDefaultCommandPort = 3000;
    static constexpr int32_t kDefaultStatusPort = 3001;
    static constexpr int32_t kDefaultNoopInterval = 100;
    /// 127.0.0.1 in host byte order: where the ports listen when the configured address cannot be used.
    static constexpr std::uint32_t kLoopbackAddress = 0x7F000001u;

    /// Defaults; the temporary directory is taken from the environment now.
    explicit PluginConfig(std::string filePath);

    /// Reads the six keys and the two optional network keys; missing, empty or unreadable values give the defaults.
    /// A network key whose value cannot be used is listed in problems().
    void load();
    /// Empty, or why a telectl.ini that exists could not be read at load (also: it is no regular file): the
    /// plug-in then runs on the defaults and never writes the file, so the lab's settings in it survive.
    const std::string& unreadableFile() const { return unreadable_; }
    /// Writes the six keys into section "Main", leaving the rest of the file as it is. false, and why, when they
    /// were not saved: the file could not be read at load, is read-only, or it or its folder cannot be written.
    bool save(std::string* why = nullptr) const;

    // The factor is changed by a command while acquisitions read it on other threads.
    double acqTimeOutFactor() const { return acqTimeOutFactor_.load(); }
    void setAcqTimeOutFactor(double factor) { acqTimeOutFactor_.store(factor); }

    int32_t commandPort() const { return commandPort_; }
    int32_t statusPort() const { return statusPort_; }
    const std::string& corvaneName() const { return corvaneName_; }
    int32_t noopInterval() const { return noopInterval_; }
    /// Never stored in the file; without a separator at the end.
    const std::string& tempDirectory() const { return tempDirectory_; }
    bool useJavaPlugins() const { return useJavaPlugins_; }
    const std::string& filePath() const { return ini_.path(); }
    /// "ListenAddress": the IPv4 address the servers listen on (host byte order); 0, every address, by default;
    /// the loopback when the value is no address.
    std::uint32_t listenAddress() const { return listenAddress_; }
    /// "AllowedClients": who may connect; everyone by default; only the loopback when the value cannot be read.
    const ClientAllowList& allowedClients() const { return allowedClients_; }
    /// What load() found wrong in the optional keys, one message each, for the host's log.
    const std::vector<std::string>& problems() const { return problems_; }

    /// The key's value (at most 511 characters); defaultText when it is missing or empty. A telectl.ini that is a
    /// link is read and written at its target; one that is no regular file is never opened.
    std::string readKey(const std::string& section, const std::string& key, const std::string& defaultText) const;
    /// Creates file, section or key as needed; the rest of the file stays unchanged.
    bool writeKey(const std::string& section, const std::string& key, const std::string& value) const;
    /// Several keys of one section in one replacement of the file.
    bool writeKeys(const std::string& section, const std::vector<std::pair<std::string, std::string>>& entries) const;
    /// The section's "key=value" entries in file order (32767-byte limit); empty when the section is missing.
    std::vector<std::string> readSection(const std::string& section) const;

private:
    struct Key;
    static const Key kKeys[6];

    void loadNetworkKeys();
    /// false when telectl.ini is there but no regular file.
    bool fileUsable(std::string* why = nullptr) const;
    /// fileUsable, readable at load, and not marked read-only.
    bool fileWritable(std::string* why = nullptr) const;

    platform::IniFile ini_;
    std::atomic<double> acqTimeOutFactor_{kDefaultAcqTimeOutFactor};
    int32_t commandPort_ = kDefaultCommandPort;
    int32_t statusPort_ = kDefaultStatusPort;
    std::string corvaneName_;
    int32_t noopInterval_ = kDefaultNoopInterval;
    std::string tempDirectory_;
    bool useJavaPlugins_ = false;
    std::string unreadable_;
    std::uint32_t listenAddress_ = 0;
    ClientAllowList allowedClients_;
    std::vector<std::string> problems_;
};

}  // namespace telectl
