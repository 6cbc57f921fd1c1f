/*
 * Runs the built telectl plug-in inside a simulated host for tests. The constructor picks two
 * loopback ports, writes telectl.ini with them into a temporary directory, then launches a host
 * that loads the plug-in and, unless told not to, starts it. LineClient wraps a loopback socket
 * and keeps a buffer of received bytes; readLine cuts whole lines from that buffer, and request
 * and takePending build on it. The harness keeps its directory and ports for its whole lifetime,
 * so restart launches a fresh host that reads the same file.
 */
#include "PluginHarness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace telectl::test {

int freeLoopbackPort() {
    return platform::testing::freeLoopbackPort();
}

// A socket that failed to connect is dropped at once. connected() then reports false, and send,
// readLine and waitClosed find a null socket and return without blocking.
LineClient::LineClient(int port) : socket_(std::make_unique<platform::testing::LoopbackSocket>(port)) {
    if (!socket_->connected()) socket_.reset();
}

LineClient::~LineClient() = default;

bool LineClient::send(const std::string& bytes) {
    return socket_ && socket_->send(bytes);
}

// Lines already buffered are served first, even after the socket is gone. Otherwise more bytes are
// received into pending_ until a line feed appears, the deadline passes, or receive reports
// anything but data. The time left is recomputed each round, so partial receives share one
// time-out: with 10 s and a first chunk after 3 s, the next wait gets about 7 s.
std::optional<std::string> LineClient::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            std::string line = pending_.substr(0, lf);
            // Erasing through the line feed leaves any bytes of the following line in pending_,
            // for the next call or for takePending.
            pending_.erase(0, lf + 1);
            return line;
        }
        if (!socket_) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (socket_->receive(pending_, left) != platform::testing::LoopbackSocket::Receive::data) return std::nullopt;
    }
}

// A time-out or closed connection before a status line yields an empty vector instead of the
// partial reply, so a cut-off reply never compares equal to a complete one.
std::vector<std::string> LineClient::request(const std::string& line) {
    std::vector<std::string> reply;
    if (!sendLine(line)) return reply;
    while (auto received = readLine()) {
        // Notifications may come between reply lines and are dropped; an empty line is kept as
        // part of the reply.
        if (!received->empty() && (*received)[0] == '@') continue;
        reply.push_back(*received);
        // Exactly "+OK", or "+OK " / "-ERR " and text: a base64 line of a picture may begin with "+OK" itself.
        if (*received == "+OK" || received->rfind("+OK ", 0) == 0 || received->rfind("-ERR ", 0) == 0) return reply;
    }
    return {};
}

// Whatever arrives is discarded. The result is true only when receive reports closed; it is false
// on time-out or when there never was a socket.
bool LineClient::waitClosed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string ignored;
    while (socket_ && std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (socket_->receive(ignored, left) == platform::testing::LoopbackSocket::Receive::closed) return true;
    }
    return false;
}

// Up to five attempts are made. An attempt where both free-port calls return the same number is
// skipped, as two listeners cannot share it. With start false, the first file written is kept,
// since nothing has tried to open the ports yet.
PluginHarness::PluginHarness(HarnessOptions options) : options_(std::move(options)) {
    directory_ = temp_.path();
    // The ports are chosen at run time; should another process take one between the choice and the start,
    // the plug-in reports it and the attempt is repeated with new ports.
    for (int attempt = 0; attempt < 5; ++attempt) {
        commandPort_ = freeLoopbackPort();
        statusPort_ = freeLoopbackPort();
        if (commandPort_ == statusPort_) continue;
        writeIni(options_);
        launch(options_.start);
        // The plug-in's "cannot open" log entry is the sign that a port was taken, as the
        // port-in-use test shows.
        if (!options_.start || host_->journalLog().count("log", "cannot open") == 0) return;
        // Dropping the host unloads the plug-in before the next attempt writes new ports.
        host_.reset();
    }
    ADD_FAILURE() << "the plug-in could not open its ports";
}

// Resetting host_ here unloads the plug-in before the remaining members, temp_ and its directory
// included, are destroyed.
PluginHarness::~PluginHarness() {
    host_.reset();
}

// Truncates and rewrites the file with the two ports first in [Main]. The text of mainSection
// follows directly, so each of its lines needs its own line feed.
void PluginHarness::writeIni(const HarnessOptions& options) {
    std::ofstream(iniPath()) << "[Main]\nCorvaneCommandPort=" << commandPort_ << "\nCorvaneStatusPort=" << statusPort_
                             << "\n"
                             << options.mainSection << options.otherSections;
}

std::string PluginHarness::iniText() const {
    std::ifstream in(iniPath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void PluginHarness::launch(bool start) {
    sim::SimHostOptions hostOptions;
    hostOptions.configDirectory = directory_.string() + "/";
    hostOptions.devices = options_.devices;
    hostOptions.echoLog = false;
    // The old host goes before the new one is made, so the old plug-in has let go of the ports
    // that the new one opens again.
    host_.reset();
    host_ = std::make_unique<sim::SimHost>(hostOptions);
    std::string error;
    // This is EXPECT, not ASSERT: the test goes on after a failed load, with the host's error text
    // in the failure message.
    EXPECT_EQ(host_->loadPlugin(TELECTL_PLUGIN_PATH, &error), 0) << error;
    if (start) host_->start();
}

void PluginHarness::shutdown() {
    host_->shutdown();
}

// Same directory and ports, so the new plug-in reads whatever telectl.ini the previous run left.
void PluginHarness::restart() {
    host_.reset();
    launch(true);
}

// The banner is the first line the server sends; reading it here leaves the client at the first
// reply line. The client is returned even when these checks fail.
std::unique_ptr<LineClient> PluginHarness::connectCommand() {
    auto client = std::make_unique<LineClient>(commandPort_);
    EXPECT_TRUE(client->connected());
    EXPECT_EQ(client->readLine(), std::optional<std::string>("### CORVANE Telectl ver 1.0 (Build 25) ###"));
    return client;
}

}  // namespace telectl::test
