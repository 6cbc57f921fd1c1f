// flash-example: lists the readout interfaces, opens the first one and flashes a HEX file onto it, printing every
// message of the flasher. Try it without hardware: LUMETRA_USB_DRIVER=sim flash-example firmware.hex
//
//   flash-example [--device DESCRIPTION] [--send TEXT]... [HEXFILE]
//   flash-example --version | --help
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "flasher/Link.h"
#include "flasher/Upload.h"
#include "lumetra/Version.h"

namespace {

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: flash-example [--device DESCRIPTION] [--send TEXT]... [HEXFILE]\n"
                 "       flash-example --version | --help\n"
                 "Lists the readout interfaces, opens the first (or DESCRIPTION), sends each TEXT, flashes HEXFILE.\n"
                 "LUMETRA_USB_DRIVER=sim uses simulated interfaces.\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string device, hexFile;
    std::vector<std::string> commands;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--device") && i + 1 < argc) {
            device = argv[++i];
        } else if (!std::strcmp(argv[i], "--send") && i + 1 < argc) {
            commands.emplace_back(argv[++i]);
        } else if (!std::strcmp(argv[i], "--version")) {
            std::printf("flash-example %s\n", LUMETRA_VERSION);
            return 0;
        } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            usage(stdout);
            return 0;
        } else if (argv[i][0] == '-') {
            usage(stderr);
            return 2;
        } else {
            hexFile = argv[i];
        }
    }

    flasher::Link& link = flasher::Link::instance();
    link.setReport([](int kind, const std::string& text) {
        static const char* const names[] = {"data ", "info ", "ERROR"};
        std::string shown = text;
        for (char& c : shown)
            if (c == '\r') c = ' ';  // the packet counter's CR would overwrite the line on a terminal
        std::printf("[%s] %s\n", kind >= 0 && kind <= 2 ? names[kind] : "?    ", shown.c_str());
        std::fflush(stdout);
    });

    std::vector<std::string> devices = link.listDevices();
    std::printf("%zu interface(s) found\n", devices.size());
    for (const auto& d : devices) std::printf("  %s\n", d.c_str());
    if (device.empty()) {
        if (devices.empty()) return 1;
        device = devices.front();
    }
    if (link.openDevice(device) != 0) return 1;
    for (const auto& command : commands) link.sendCommandText(command);
    int result = 0;
    if (!hexFile.empty()) {
        result = flasher::flashFirmware(link, hexFile);
        std::printf("flashFirmware: %d\n", result);
    }
    link.closeDevice();
    return result == 0 ? 0 : 1;
}
