// burnertool: the flash utility window. Talks to the interfaces through the driver that LUMETRA_USB_DRIVER names
// ("sim" for simulated interfaces, "serial" by default).
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "burnertool/TForm1.h"
#include "lumetra/Version.h"
#include "usb/UsbDriver.h"

int main(int argc, char** argv) {
    // Answered before Qt starts: no display is needed to ask.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("burnertool %s\n", LUMETRA_VERSION);
            return 0;
        }
    }
    QApplication app(argc, argv);
    TForm1 form(usb::systemDriver());
    form.show();
    return app.exec();
}
