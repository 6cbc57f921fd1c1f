// burnertool: the flash utility window. Talks to the interfaces through the driver that LUMETRA_USB_DRIVER names
// ("sim" for simulated interfaces, "serial" by default).
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "burnertool/TForm1.h"
#include "lumetra/Version.h"
#include "usb/UsbDriver.h"

namespace {

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: burnertool [--version | --help]\n"
                 "Opens the flash utility window. LUMETRA_USB_DRIVER=sim uses simulated interfaces; Qt's own\n"
                 "options (-platform NAME, ...) are passed on to Qt.\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts: no display is needed to ask. Single-dash options are Qt's.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("burnertool %s\n", LUMETRA_VERSION);
            return 0;
        }
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            usage(stdout);
            return 0;
        }
        if (!std::strncmp(argv[i], "--", 2)) {
            std::fprintf(stderr, "burnertool: unknown option %s\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }
    QApplication app(argc, argv);
    TForm1 form(usb::systemDriver());
    form.show();
    return app.exec();
}
