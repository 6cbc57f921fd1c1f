#include "PluginHarness.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace telectl::test {

int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

LineClient::LineClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

LineClient::~LineClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool LineClient::send(const std::string& bytes) {
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return fd_ >= 0;
}

std::optional<std::string> LineClient::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            std::string line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            return line;
        }
        if (fd_ < 0) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[4096];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

std::vector<std::string> LineClient::request(const std::string& line) {
    std::vector<std::string> reply;
    if (!sendLine(line)) return reply;
    while (auto received = readLine()) {
        if (!received->empty() && (*received)[0] == '@') continue;
        reply.push_back(*received);
        if (received->rfind("+OK", 0) == 0 || received->rfind("-ERR", 0) == 0) return reply;
    }
    return {};
}

bool LineClient::waitClosed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
    return false;
}

PluginHarness::PluginHarness(HarnessOptions options) : options_(std::move(options)) {
    char pattern[] = "/tmp/telectl-test-XXXXXX";
    directory_ = mkdtemp(pattern);
    // The ports are chosen at run time; should another process take one between the choice and the start,
    // the plug-in reports it and the attempt is repeated with new ports.
    for (int attempt = 0; attempt < 5; ++attempt) {
        commandPort_ = freeLoopbackPort();
        statusPort_ = freeLoopbackPort();
        if (commandPort_ == statusPort_) continue;
        writeIni(options_);
        launch(options_.start);
        if (!options_.start || host_->journalLog().count("log", "cannot open") == 0) return;
        host_.reset();
    }
    ADD_FAILURE() << "the plug-in could not open its ports";
}

PluginHarness::~PluginHarness() {
    host_.reset();
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
}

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
    host_.reset();
    host_ = std::make_unique<sim::SimHost>(hostOptions);
    std::string error;
    EXPECT_EQ(host_->loadPlugin(TELECTL_PLUGIN_PATH, &error), 0) << error;
    if (start) host_->start();
}

void PluginHarness::shutdown() {
    host_->shutdown();
}

void PluginHarness::restart() {
    host_.reset();
    launch(true);
}

std::unique_ptr<LineClient> PluginHarness::connectCommand() {
    auto client = std::make_unique<LineClient>(commandPort_);
    EXPECT_TRUE(client->connected());
    EXPECT_EQ(client->readLine(), std::optional<std::string>("### CORVANE Telectl ver 1.0 (Build 25) ###"));
    return client;
}

}  // namespace telectl::test
