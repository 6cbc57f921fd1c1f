// corvane-sim: the simulated host as a program. Loads plug-ins, fires "Start", serves its console until "quit",
// SIGINT or SIGTERM (Ctrl+C on Windows; end of input does not stop it), then fires "Exit" and unloads.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lumetra/Version.h"
#include "platform/ConsoleLoop.h"
#include "platform/SharedLibrary.h"
#include "platform/SystemInfo.h"
#include "platform/WholeNumber.h"
#include "sim/Console.h"
#include "sim/SimHost.h"
#ifdef CORVANE_SIM_EQUALIZE
#include "sim/app/EqualizeCommand.h"
#endif

namespace {

// The console's commands of the program (beside the library's): the equalization, when trimlib is built.
void addCommands([[maybe_unused]] sim::Console& console, [[maybe_unused]] sim::SimHost& host) {
#ifdef CORVANE_SIM_EQUALIZE
    console.addCommand("equalize", sim::kEqualizeUsage,
                       [&host](const std::vector<std::string>& words) { return sim::runEqualizeCommand(host, words); });
#endif
}

std::vector<std::string> programUsages() {
#ifdef CORVANE_SIM_EQUALIZE
    return {sim::kEqualizeUsage};
#else
    return {};
#endif
}

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: corvane-sim [--plugin PATH]... [--config-dir DIR] [--devices N] [--interface-version V] "
                 "[--no-console] [--version]\n"
                 "console: %s\n",
                 sim::Console::helpWith(programUsages()).c_str());
}

bool parseNumber(const char* text, int& value) {
    const auto v = platform::parseWhole<int>(text);
    if (v) value = *v;
    return v.has_value();
}

std::filesystem::path programDirectory(const char* argv0) {
    std::error_code ec;
    std::filesystem::path self = platform::executablePath();
    if (self.empty()) self = std::filesystem::absolute(argv0, ec);
    return self.parent_path();
}

// What telectl logs when it could not open its ports (another program holds them): the text of its log line.
constexpr std::string_view kTelectlCannotListen = "remote control is not available";

// The log line of a loaded telectl that says it cannot listen, or an empty text.
std::string telectlCannotListen(const sim::SimHost& host) {
    for (const auto& entry : host.journal())
        if (entry.kind == "log" && entry.text.starts_with("telectl: ") &&
            entry.text.find(kTelectlCannotListen) != std::string::npos)
            return entry.text;
    return {};
}

void printLines(const std::vector<std::string>& lines) {
    for (const auto& l : lines) std::fprintf(stdout, "%s\n", l.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    sim::SimHostOptions options;
    std::vector<std::string> plugins;
    bool console = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "corvane-sim: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        int number = 0;
        if (arg == "--plugin") {
            plugins.push_back(value());
        } else if (arg == "--config-dir") {
            options.configDirectory = value();
        } else if (arg == "--devices") {
            if (!parseNumber(value(), number) || number < 0 || number > 64) {
                std::fprintf(stderr, "corvane-sim: --devices takes a number from 0 to 64\n");
                return 2;
            }
            options.devices = sim::defaultDeviceSpecs(number);
        } else if (arg == "--interface-version") {
            if (!parseNumber(value(), number)) {
                std::fprintf(stderr, "corvane-sim: --interface-version takes a number\n");
                return 2;
            }
            options.interfaceVersion = number;
        } else if (arg == "--no-console") {
            console = false;
        } else if (arg == "--version") {
            std::fprintf(stdout, "corvane-sim %s\n", LUMETRA_VERSION);
            return 0;
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "corvane-sim: unknown argument %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }

    if (!platform::catchStopRequests()) return 1;
    sim::SimHost host(options);
    if (plugins.empty()) {
        // Beside the program (Windows puts DLLs there) or in the build's lib/ directory.
        const auto name = platform::sharedLibraryFileName("telectl");
        auto fallback = programDirectory(argv[0]) / name;
        if (!std::filesystem::exists(fallback)) fallback = programDirectory(argv[0]) / ".." / "lib" / name;
        if (std::filesystem::exists(fallback))
            plugins.push_back(fallback.lexically_normal().string());
        else
            std::fprintf(stderr, "corvane-sim: no plug-in at %s, running without one\n",
                         fallback.lexically_normal().string().c_str());
    }
    for (const auto& path : plugins) {
        std::string why;
        if (host.loadPlugin(path, &why) != 0)
            std::fprintf(stderr, "corvane-sim: plug-in %s not loaded: %s\n", path.c_str(), why.c_str());
    }
    host.start();
    // A script that finds this host "ready" would talk to whatever holds the ports: a simulated host whose telectl
    // cannot serve stops here. (Inside a real host the plug-in logs it and the host goes on.)
    if (const std::string why = telectlCannotListen(host); !why.empty()) {
        std::fprintf(stderr, "corvane-sim: %s\n", why.c_str());
        host.shutdown();
        std::fprintf(stderr, "corvane-sim: stopped\n");
        return 1;
    }
    std::fprintf(stdout, "corvane-sim: ready\n");
    std::fflush(stdout);

    sim::Console commands(host);
    addCommands(commands, host);
    platform::runConsoleLoop(console, [&](const std::string& line) {
        auto reply = commands.execute(line);
        printLines(reply.lines);
        return !reply.quit;
    });

    host.shutdown();
    std::fprintf(stderr, "corvane-sim: stopped\n");
    return 0;
}
