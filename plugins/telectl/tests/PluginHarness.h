// Test support: the simulated host with the built telectl loaded and started in a private configuration
// directory on free loopback ports, and a line client that speaks to it like any remote client.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/TestSupport.h"
#include "sim/SimHost.h"

namespace telectl::test {

/// A port nobody listens on right now (the kernel's choice for port 0).
int freeLoopbackPort();

/// Blocking TCP client on 127.0.0.1 reading whole lines.
class LineClient {
public:
    explicit LineClient(int port);
    ~LineClient();
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool connected() const { return socket_ != nullptr; }
    bool send(const std::string& bytes);
    bool sendLine(const std::string& line) { return send(line + "\n"); }
    /// The next line without its line feed, or nothing when none arrives within the time-out or the peer
    /// closed the connection.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// Sends a command and returns the reply's lines up to and including the status line; lines starting
    /// with "@" are notifications and are left out. Empty when the reply does not complete.
    std::vector<std::string> request(const std::string& line);
    /// True when the peer closes the connection within the time-out.
    bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// The bytes received after the last whole line (such as a text without line end before the peer closed).
    std::string takePending() { return std::exchange(pending_, std::string()); }

private:
    std::unique_ptr<platform::testing::LoopbackSocket> socket_;
    std::string pending_;
};

struct HarnessOptions {
    std::string mainSection;    // extra lines of [Main] in telectl.ini (ports are added)
    std::string otherSections;  // further text of telectl.ini
    std::vector<sim::DeviceSpec> devices = sim::defaultDeviceSpecs(2);
    bool start = true;
};

/// Owns a temporary configuration directory and the simulated host with telectl loaded.
class PluginHarness {
public:
    explicit PluginHarness(HarnessOptions options = {});
    ~PluginHarness();

    sim::SimHost& host() { return *host_; }
    int commandPort() const { return commandPort_; }
    int statusPort() const { return statusPort_; }
    std::filesystem::path iniPath() const { return directory_ / "telectl.ini"; }
    std::string iniText() const;
    /// Writes telectl.ini as the options give it (with the ports).
    void writeIni(const HarnessOptions& options);
    /// Fires "Exit" and unloads the plug-in.
    void shutdown();
    /// A new host on the same directory and ports, telectl loaded and started again.
    void restart();

    /// Opens a command client and reads the banner; fails the test when it does not come.
    std::unique_ptr<LineClient> connectCommand();

private:
    void launch(bool start);

    platform::testing::TempDir temp_{"telectl-test"};
    std::filesystem::path directory_;
    int commandPort_ = 0;
    int statusPort_ = 0;
    HarnessOptions options_;
    std::unique_ptr<sim::SimHost> host_;
};

}  // namespace telectl::test
