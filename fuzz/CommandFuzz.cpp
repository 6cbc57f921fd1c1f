// The plug-in's own command handlers on the simulated host: request lines as a client sends them, each answered
// with one well-formed status line, whatever the words and numbers in them.
//
// Input: request lines separated by line feeds (at most 16 per input). The processors run on free loopback
// ports with no client connected; files the commands write land in a private temporary directory, which is
// also the working directory and the temporary directory.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz/FuzzCheck.h"
#include "plugins/telectl/commands/GeneralCommandProcessor.h"
#include "plugins/telectl/config/PluginConfig.h"
#include "plugins/telectl/devices/DeviceCommandProcessor.h"
#include "plugins/telectl/net/CommandServer.h"
#include "plugins/telectl/net/LineServer.h"
#include "plugins/telectl/protocol/CommandTable.h"
#include "sim/SimHost.h"

namespace {

// The plug-in's objects as the plug-in builds them on "Start" (the processors are process-wide singletons).
struct Stack {
    std::unique_ptr<sim::SimHost> host;
    std::unique_ptr<telectl::PluginConfig> config;
    std::unique_ptr<telectl::CommandServer> commandServer;
    std::unique_ptr<telectl::LineServer> statusServer;
    std::unique_ptr<telectl::DeviceCommandProcessor> devices;
    std::unique_ptr<telectl::GeneralCommandProcessor> general;

    explicit Stack(const std::filesystem::path& directory) {
        sim::SimHostOptions options;
        options.configDirectory = directory;
        options.echoLog = false;
        host = std::make_unique<sim::SimHost>(options);
        config = std::make_unique<telectl::PluginConfig>((directory / "telectl.ini").string());
        config->load();
        commandServer = std::make_unique<telectl::CommandServer>(0, true);
        statusServer = std::make_unique<telectl::LineServer>(0, true);
        if (!commandServer->listening() || !statusServer->listening()) std::abort();
        devices =
            std::make_unique<telectl::DeviceCommandProcessor>(host->view(), *commandServer, *statusServer, *config);
        general = std::make_unique<telectl::GeneralCommandProcessor>(host->view(), *commandServer, *devices, *config);
    }

    // In the plug-in's "Exit" order.
    ~Stack() {
        commandServer->stopDispatching();
        general.reset();
        devices.reset();
        statusServer.reset();
        commandServer.reset();
        config.reset();
        host.reset();
    }
};

const std::filesystem::path& scratchDirectory() {
    // Never destroyed, so that the clean-up at exit can still read it.
    static const std::filesystem::path* path = [] {
        char name[] = "/tmp/fuzz-commands-XXXXXX";
        if (::mkdtemp(name) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchDirectory(), ignored);
        });
        return new std::filesystem::path(name);
    }();
    return *path;
}

// Commands keep what they are given (constants in telectl.ini, settings), which makes later commands slower and
// their results depend on long-gone inputs; so every few hundred inputs the plug-in starts afresh on an empty
// directory.
Stack& stack() {
    constexpr int kInputsPerStack = 500;
    static std::unique_ptr<Stack> current;
    static int inputs = 0;
    if (current && ++inputs < kInputsPerStack) return *current;
    inputs = 0;
    current.reset();
    const std::filesystem::path& directory = scratchDirectory();
    std::error_code ignored;
    std::filesystem::remove_all(directory / "run", ignored);
    std::filesystem::create_directories(directory / "run");
    std::filesystem::current_path(directory / "run");
    current = std::make_unique<Stack>(directory / "run");
    return *current;
}

bool digitsOnly(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

void checkStatus(const std::string& status) {
    FUZZ_CHECK(status.find('\n') == std::string::npos);
    FUZZ_CHECK(status.find('\0') == std::string::npos);
    if (status == "+OK") return;
    if (status.rfind("+OK ", 0) == 0) {
        FUZZ_CHECK(status.size() <= 4 + static_cast<size_t>(telectl::kHandlerOutputSize));
        return;
    }
    // "-ERR <code> <message>", the code one of the table's and the message its own.
    FUZZ_CHECK(status.rfind("-ERR ", 0) == 0);
    const size_t blank = status.find(' ', 5);
    FUZZ_CHECK(blank != std::string::npos);
    std::string_view code = std::string_view(status).substr(5, blank - 5);
    if (!code.empty() && code.front() == '-') code.remove_prefix(1);
    FUZZ_CHECK(digitsOnly(code));
    const int index = std::atoi(std::string(code).c_str());
    FUZZ_CHECK(index >= 1 && index < telectl::kErrorMessageCount);
    FUZZ_CHECK(status.substr(blank + 1) == telectl::errorMessage(index));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string directory = (scratchDirectory() / "run").string();
    ::setenv("TEMP", directory.c_str(), 1);
    ::setenv("TMPDIR", directory.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Stack& s = stack();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (int lines = 0; lines < 16 && !input.empty(); ++lines) {
        const size_t end = input.find('\n');
        std::string line(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        // The server cuts a line at a carriage return; an empty line ends the session instead.
        line = line.substr(0, line.find('\r'));
        if (line.empty()) continue;
        checkStatus(s.commandServer->table().dispatch(line));
    }
    s.host->clearJournal();
    return 0;
}
