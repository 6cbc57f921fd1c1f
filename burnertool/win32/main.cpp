// burnertool for Windows: the flash utility window. Talks to the interfaces through FTDI's driver library
// (FTD2XX.DLL) unless LUMETRA_USB_DRIVER names another backend ("sim" for simulated interfaces).
// windows.h comes first.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <cstdlib>
#include <cstring>
#include <string>

#include "burnertool/win32/Win32Form.h"
#include "lumetra/Version.h"
#include "usb/UsbDriver.h"

namespace {

constexpr const char* kUsage =
    "usage: burnertool [--version | --help]\r\n"
    "Opens the flash utility window. It writes output.log into the folder it is started in.\r\n";

// A window program has no console of its own: the text goes to standard output when the caller gave one (a pipe,
// a file, the console it was started from), otherwise into a message box.
void tell(const std::string& text, bool error) {
    HANDLE out = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (!out || out == INVALID_HANDLE_VALUE) {
        if (AttachConsole(ATTACH_PARENT_PROCESS)) out = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    }
    DWORD written = 0;
    if (out && out != INVALID_HANDLE_VALUE &&
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        return;
    MessageBoxA(nullptr, text.c_str(), "burnertool", error ? MB_ICONWARNING | MB_OK : MB_ICONINFORMATION | MB_OK);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int showCommand) {
    for (int i = 1; i < __argc; ++i) {
        const char* arg = __argv[i];
        if (!std::strcmp(arg, "--version")) {
            tell(std::string("burnertool ") + LUMETRA_VERSION + "\r\n", false);
            return 0;
        }
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h") || !std::strcmp(arg, "/?")) {
            tell(kUsage, false);
            return 0;
        }
        tell(std::string("burnertool: unknown option ") + arg + "\r\n" + kUsage, true);
        return 2;
    }
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    burner::Win32Form form(usb::systemDriver());
    form.show(showCommand);
    // Without FTDI's driver no interface is ever listed; say why where the user looks, over the window.
    if (!usb::systemDriverProblem().empty()) {
        const std::string text = "No readout interface can be reached: " + usb::systemDriverProblem() +
                                 ".\r\n\r\nInstall FTDI's D2XX driver (it brings FTD2XX.DLL), then start burnertool "
                                 "again.";
        MessageBoxA(form.handle(), text.c_str(), "burnertool: FTDI driver missing", MB_ICONWARNING | MB_OK);
    }
    return burner::Win32Form::run();
}
