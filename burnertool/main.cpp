// burnertool: the flash utility window. Talks to the interfaces through the driver that LUMETRA_USB_DRIVER names
// ("sim" for simulated interfaces, "serial" by default).
#include <QApplication>

#include "burnertool/TForm1.h"
#include "usb/UsbDriver.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TForm1 form(usb::systemDriver());
    form.show();
    return app.exec();
}
