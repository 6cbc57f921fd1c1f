// burnertool for Windows: the flash utility window. Talks to the interfaces through FTDI's driver library
// (FTD2XX.DLL) unless LUMETRA_USB_DRIVER names another backend ("sim" for simulated interfaces).
// windows.h comes first.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include "burnertool/win32/Win32Form.h"
#include "usb/UsbDriver.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int showCommand) {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    burner::Win32Form form(usb::systemDriver());
    form.show(showCommand);
    return burner::Win32Form::run();
}
