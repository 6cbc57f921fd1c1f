// burnertool.exe driven as a user drives it, through window messages only, on two simulated interfaces behind the
// stand-in FTD2XX.DLL: what the window shows, what the device got (the simulated bus's journal), what
// output.log and the flashed image hold.
//
// burnertool_exe_tests <burnertool.exe> <directory of the stand-in FTD2XX.DLL> <working directory>
//
// The test prefix runs Wine's null display driver (./dev sets it up): the windows and their messages are all there,
// nothing is drawn and no X display is needed.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "burnertool/core/FormLayout.h"
#include "lumetra/Version.h"

namespace {

using burner::Control;

std::string gProgram, gStandinDir, gWorkDir;

constexpr int kFirstControlId = 100;  // the window's control ids: this plus the control's index
constexpr DWORD kAnswerMs = 5000;

std::string windowsPath(std::string path) {
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> fileLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool waitFor(const std::function<bool()>& condition, DWORD timeoutMs = 30000) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(20);
    }
    return true;
}

// A window's text as WM_GETTEXT gives it (for another process's controls GetWindowText would not ask them).
std::string textOf(HWND w) {
    char buffer[1024] = {};
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutA(w, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG,
                             kAnswerMs, &length))
        return "<no answer>";
    return std::string(buffer, std::min<std::size_t>(length, sizeof buffer));
}

bool setText(HWND w, const std::string& text) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutA(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, kAnswerMs,
                               &result) != 0;
}

void pressReturn(HWND w) {
    PostMessageA(w, WM_KEYDOWN, VK_RETURN, 0x001C0001);
    PostMessageA(w, WM_KEYUP, VK_RETURN, 0xC01C0001);
}

// Memory in the window's process, for the list view's messages that carry pointers.
class RemoteBuffer {
public:
    RemoteBuffer(HANDLE process, std::size_t size)
        : process_(process), address_(VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE)) {}
    ~RemoteBuffer() {
        if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    }
    char* at(std::size_t offset) const { return static_cast<char*>(address_) + offset; }
    void write(std::size_t offset, const void* data, std::size_t size) const {
        WriteProcessMemory(process_, at(offset), data, size, nullptr);
    }
    void read(std::size_t offset, void* data, std::size_t size) const {
        ReadProcessMemory(process_, at(offset), data, size, nullptr);
    }

private:
    HANDLE process_;
    void* address_;
};

// The program under test; ended at the end of the test if it has not ended by itself.
class Program {
public:
    bool start(const std::string& commandLine, const std::string& directory) {
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        std::string line = commandLine;
        return CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, directory.c_str(), &si,
                              &info_) != 0;
    }
    ~Program() {
        if (!info_.hProcess) return;
        if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info_.hProcess, 99);
        CloseHandle(info_.hProcess);
        CloseHandle(info_.hThread);
    }
    HANDLE process() const { return info_.hProcess; }
    bool owns(HWND w) const {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        return pid == info_.dwProcessId;
    }
    bool ended() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_OBJECT_0; }
    DWORD exitCode() const {
        DWORD code = 0;
        GetExitCodeProcess(info_.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION info_ = {};
};

// The window's list: an owner-data list view whose rows a reader gets through LVM_GETITEMTEXT.
struct ListView {
    HWND hwnd;
    HANDLE process;

    int count() const { return static_cast<int>(SendMessageA(hwnd, LVM_GETITEMCOUNT, 0, 0)); }
    int selected() const { return static_cast<int>(SendMessageA(hwnd, LVM_GETNEXTITEM, -1, LVNI_SELECTED)); }
    std::string row(int index) const {
        constexpr std::size_t kTextSize = 512;
        RemoteBuffer memory(process, sizeof(LVITEMA) + kTextSize);
        LVITEMA item = {};
        item.mask = LVIF_TEXT;
        item.iItem = index;
        item.pszText = memory.at(sizeof(LVITEMA));
        item.cchTextMax = kTextSize;
        memory.write(0, &item, sizeof item);
        DWORD_PTR length = 0;
        SendMessageTimeoutA(hwnd, LVM_GETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(memory.at(0)),
                            SMTO_ABORTIFHUNG, kAnswerMs, &length);
        char text[kTextSize] = {};
        memory.read(sizeof(LVITEMA), text, kTextSize);
        return std::string(text, std::min<std::size_t>(length, kTextSize));
    }
    int rowHeight(int index) const {
        RemoteBuffer memory(process, sizeof(RECT));
        RECT r = {LVIR_BOUNDS, 0, 0, 0};
        memory.write(0, &r, sizeof r);
        SendMessageA(hwnd, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(memory.at(0)));
        memory.read(0, &r, sizeof r);
        return r.bottom - r.top;
    }
};

std::string hexByte(unsigned b) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", b & 0xFFu);
    return text;
}

// Intel HEX of `image` from address 0, 16 bytes a record.
std::string hexFileOf(const std::vector<std::uint8_t>& image) {
    std::string text;
    char record[64];
    for (std::size_t a = 0; a < image.size(); a += 16) {
        unsigned sum = 16 + (a >> 8) + (a & 0xFF);
        int n = std::snprintf(record, sizeof record, ":10%04X00", static_cast<unsigned>(a));
        for (std::size_t i = 0; i < 16; ++i) {
            n += std::snprintf(record + n, sizeof record - static_cast<std::size_t>(n), "%02X", image[a + i]);
            sum += image[a + i];
        }
        std::snprintf(record + n, sizeof record - static_cast<std::size_t>(n), "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += record;
    }
    return text + ":00000001FF\n";
}

class BurnertoolExe : public ::testing::Test {
protected:
    void SetUp() override {
        work = windowsPath(gWorkDir);
        CreateDirectoryA(work.c_str(), nullptr);
        journal = work + "\\journal.txt";
        dump = work + "\\flashed.bin";
        for (const std::string& f : {journal, dump, work + "\\output.log"}) DeleteFileA(f.c_str());
        std::string path = windowsPath(gStandinDir);
        if (const char* old = std::getenv("PATH")) path += std::string(";") + old;
        SetEnvironmentVariableA("PATH", path.c_str());
        SetEnvironmentVariableA("LUMETRA_USB_DRIVER", nullptr);
        SetEnvironmentVariableA("LUMETRA_SIM_DEVICES", "Lumetra2 USB Wine A|Lumetra2 USB Wine B");
        SetEnvironmentVariableA("LUMETRA_SIM_JOURNAL", journal.c_str());
        SetEnvironmentVariableA("LUMETRA_SIM_FLASH_DUMP", dump.c_str());
        SetEnvironmentVariableA("LUMETRA_SIM_FAULTS", nullptr);
        SetEnvironmentVariableA("LUMETRA_D2XX_LIBRARY", nullptr);
    }

    HWND item(Control c) const { return GetDlgItem(form, kFirstControlId + static_cast<int>(c)); }
    // A control's place in the window's client area.
    RECT placeOf(Control c) const {
        RECT r;
        GetWindowRect(item(c), &r);
        MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
    // The control holding the window's keyboard focus (the combo box for its edit field); "" for none.
    std::string focusedName() const {
        GUITHREADINFO info = {};
        info.cbSize = sizeof info;
        if (!GetGUIThreadInfo(GetWindowThreadProcessId(form, nullptr), &info)) return "";
        HWND w = info.hwndFocus;
        while (w && GetParent(w) != form) w = GetParent(w);
        const int index = w ? GetDlgCtrlID(w) - kFirstControlId : -1;
        if (index < 0 || index >= static_cast<int>(burner::kControlCount)) return "";
        return std::string(burner::kControls[static_cast<std::size_t>(index)].name);
    }
    // Sends a key to the focused control as the keyboard does (the window's message loop gets it) and waits for the
    // focus to move; the control focused then.
    std::string press(UINT message, WPARAM key, LPARAM flags) {
        GUITHREADINFO info = {};
        info.cbSize = sizeof info;
        GetGUIThreadInfo(GetWindowThreadProcessId(form, nullptr), &info);
        const std::string before = focusedName();
        PostMessageA(info.hwndFocus, message, key, flags);
        if (message == WM_KEYDOWN) PostMessageA(info.hwndFocus, WM_KEYUP, key, flags | 0xC0000000);
        waitFor([&] { return focusedName() != before; }, 3000);
        return focusedName();
    }
    std::string tab() { return press(WM_KEYDOWN, VK_TAB, 0x000F0001); }
    std::string alt(char key) { return press(WM_SYSCHAR, static_cast<WPARAM>(key), 0x20000001); }
    bool startAndWaitForTheWindow() {
        if (!program.start("\"" + windowsPath(gProgram) + "\"", work)) return false;
        return waitFor(
            [&] {
                // Shown once it has been created with its controls and has run FormCreate.
                form = FindWindowA("TForm1", "Lumetra USB flash utility");
                return form && program.owns(form) && IsWindowVisible(form);
            },
            60000);
    }

    std::string enabledNames() const {
        std::string names;
        for (Control c : {Control::ComboDeviceName, Control::BttnOpen, Control::BttnClose, Control::BttnSend,
                          Control::ButtonSendFile})
            if (IsWindowEnabled(item(c)))
                names += (names.empty() ? "" : " ") + std::string(burner::controlDesign(c).name);
        return names;
    }

    std::string work, journal, dump;
    Program program;
    HWND form = nullptr;
};

TEST_F(BurnertoolExe, AUserSession) {
    std::vector<std::uint8_t> image(64 * 256);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    const std::string hex = work + "\\firmware.hex";
    std::ofstream(hex, std::ios::binary) << hexFileOf(image);

    ASSERT_TRUE(startAndWaitForTheWindow()) << "no window";

    // Started: the first interface is open, the window laid out as designed.
    HWND status = item(Control::LabelStatus);
    EXPECT_TRUE(waitFor([&] { return textOf(status) == "Device \"Lumetra2 USB Wine A\" opened succesfully"; }))
        << textOf(status);
    EXPECT_EQ(textOf(item(Control::ComboDeviceName)), "Lumetra2 USB Wine A");
    EXPECT_EQ(enabledNames(), "ComboDeviceName BttnClose BttnSend ButtonSendFile");
    RECT client;
    GetClientRect(form, &client);
    EXPECT_EQ(client.right, 440);
    EXPECT_EQ(client.bottom, 323);
    RECT flash = placeOf(Control::ButtonSendFile), list = placeOf(Control::ReceivedData);
    EXPECT_EQ(std::vector<LONG>({flash.left, flash.top, flash.right, flash.bottom}),
              std::vector<LONG>({7 + 336, 152 + 129, 7 + 336 + 80, 152 + 129 + 24}));
    EXPECT_EQ(std::vector<LONG>({list.left, list.top, list.right, list.bottom}),
              std::vector<LONG>({15, 176, 15 + 408, 176 + 84}));

    // "i" and Enter in Command: the firmware's answer in the list and in output.log, the field emptied.
    ListView rows{item(Control::ReceivedData), program.process()};
    HWND command = item(Control::EditCommand);
    ASSERT_TRUE(setText(command, "i"));
    pressReturn(command);
    ASSERT_TRUE(waitFor([&] { return rows.count() >= 1; }));
    EXPECT_EQ(rows.row(0), "Lumetra2 USB firmware 1.0");
    EXPECT_EQ(rows.rowHeight(0), 14);
    EXPECT_EQ(fileText(work + "\\output.log"), "Lumetra2 USB firmware 1.0\r");
    EXPECT_EQ(textOf(command), "");
    EXPECT_EQ(textOf(status), "1 bytes written");

    // A binary answer: the hex dump, the byte count, an empty line; the last line selected.
    ASSERT_TRUE(setText(command, "\\01\\41\\ff"));
    DWORD_PTR result = 0;
    SendMessageTimeoutA(item(Control::BttnSend), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs, &result);
    ASSERT_TRUE(waitFor([&] { return rows.count() >= 4; }));
    EXPECT_EQ(rows.row(1), "01 41 ff                  .A.      ");
    EXPECT_EQ(rows.row(2), "Received: 3 bytes");
    EXPECT_EQ(rows.row(3), "");
    EXPECT_EQ(rows.selected(), 3);
    EXPECT_EQ(fileText(work + "\\output.log"), std::string("\x01\x41\xff", 3));

    // Flash Firmware: the common file dialog, answered as a user does.
    PostMessageA(item(Control::ButtonSendFile), BM_CLICK, 0, 0);
    HWND dialog = nullptr;
    ASSERT_TRUE(waitFor([&] {
        dialog = FindWindowA("#32770", "Open hex file to be sent");
        return dialog && program.owns(dialog);
    })) << "no file dialog";
    EXPECT_EQ(textOf(GetDlgItem(dialog, 0x470)), "Intel hex file");  // the file type list (cmb1)
    EXPECT_EQ(enabledNames(), "") << "locked from the moment the dialog opens";
    HWND name = GetDlgItem(dialog, 0x480);  // the file name field (edt1), or the combo box holding it (cmb13)
    if (!name) name = GetDlgItem(dialog, 0x47C);
    ASSERT_TRUE(name);
    ASSERT_TRUE(setText(name, hex));
    PostMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);

    // During the upload the window answers, shows its controls disabled, and nothing the user does reaches the
    // device: clicks, a click's notification sent straight to the window, Enter, and closing the window.
    int answeredDuringUpload = 0;
    std::string enabledDuringUpload;
    bool closeAsked = false;
    const bool ended = waitFor(
        [&] {
            if (program.ended()) return true;
            DWORD_PTR length = 0;
            char text[256];
            if (!SendMessageTimeoutA(status, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                                     1000, &length))
                return false;
            if (std::string(text, length).rfind("Firmware upload", 0) != 0) return false;
            ++answeredDuringUpload;
            enabledDuringUpload += enabledNames();
            for (Control c : {Control::BttnSend, Control::BttnClose, Control::BttnOpen})
                PostMessageA(item(c), BM_CLICK, 0, 0);
            for (Control c : {Control::BttnSend, Control::BttnClose})
                PostMessageA(form, WM_COMMAND, MAKEWPARAM(kFirstControlId + static_cast<int>(c), BN_CLICKED),
                             reinterpret_cast<LPARAM>(item(c)));
            setText(command, "AT");
            pressReturn(command);
            if (!closeAsked) closeAsked = PostMessageA(form, WM_CLOSE, 0, 0) != 0;
            return false;
        },
        120000);
    if (!ended) PostMessageA(form, WM_CLOSE, 0, 0);
    ASSERT_TRUE(ended || waitFor([&] { return program.ended(); })) << "the program did not end";
    EXPECT_TRUE(ended) << "the close asked for during the upload did not end the program after it";
    EXPECT_EQ(program.exitCode(), 0u);
    EXPECT_GE(answeredDuringUpload, 3) << "the window did not answer during the upload";
    EXPECT_EQ(enabledDuringUpload, "");

    // What the device got: the commands, then the upload's bytes and nothing else, then the close at the end.
    std::vector<std::string> expected = {"open 1 Lumetra2 USB Wine A", "write 1 69", "write 1 01 41 ff",
                                         "write 1 46 6c 61 73 68", "write 1 49"};
    unsigned sum = 0;
    for (std::size_t a = 0; a < image.size(); a += 256) {
        std::string line = "write 1 3a " + hexByte(static_cast<unsigned>(a >> 8)) + " 00";
        for (std::size_t i = a; i < a + 256; ++i) {
            line += " " + hexByte(image[i]);
            sum += image[i];
        }
        expected.push_back(line);
    }
    expected.push_back("write 1 46 " + hexByte(sum));
    expected.push_back("write 1 69");
    expected.push_back("close 1");
    std::vector<std::string> got = fileLines(journal);
    EXPECT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
        if (got[i] == expected[i]) continue;
        ADD_FAILURE() << "journal line " << i + 1 << ": " << got[i].substr(0, 80)
                      << "\n    expected: " << expected[i].substr(0, 80);
        break;
    }
    EXPECT_TRUE(fileText(dump) == std::string(image.begin(), image.end())) << "the flashed image differs from the file";
}

// The keyboard as in any Windows program: Tab and Shift+Tab go through the controls that take the focus in the
// form's order, skipping disabled ones; Alt and a caption's underlined letter moves to a field or presses a button.
TEST_F(BurnertoolExe, Keyboard) {
    ASSERT_TRUE(startAndWaitForTheWindow()) << "no window";
    HWND status = item(Control::LabelStatus);
    ASSERT_TRUE(waitFor([&] { return textOf(status) == "Device \"Lumetra2 USB Wine A\" opened succesfully"; }));
    ASSERT_TRUE(waitFor([&] { return focusedName() == "ComboDeviceName"; })) << focusedName();

    std::string order;
    for (int i = 0; i < 7; ++i) order += tab() + " ";
    EXPECT_EQ(order, "BttnClose BttnClearData ReceivedData EditCommand BttnSend ButtonSendFile ComboDeviceName ");

    // Shift held while Tab is pressed: the window's thread reads the key state it shares with this one.
    const DWORD windowThread = GetWindowThreadProcessId(form, nullptr);
    ASSERT_TRUE(AttachThreadInput(GetCurrentThreadId(), windowThread, TRUE));
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_SHIFT] = keys[VK_LSHIFT] = 0x80;
    SetKeyboardState(keys);
    order.clear();
    for (int i = 0; i < 3; ++i) order += tab() + " ";
    keys[VK_SHIFT] = keys[VK_LSHIFT] = 0;
    SetKeyboardState(keys);
    AttachThreadInput(GetCurrentThreadId(), windowThread, FALSE);
    EXPECT_EQ(order, "ButtonSendFile BttnSend EditCommand ");

    // "Device name:" leads to the drop-down, "Command" to its field; "Close" and "Open" are pressed.
    EXPECT_EQ(alt('d'), "ComboDeviceName");
    EXPECT_EQ(alt('C'), "EditCommand");
    // The close's status stands until the next timer tick lists the devices (every 200 ms while closed), which a
    // loaded machine may run before this thread looks: either shows that the device was closed.
    const auto closedShown = [&] {
        const std::string text = textOf(status);
        return text == "Device was closed succesfully" || text.starts_with("Number of connected devices = ");
    };
    alt('l');
    EXPECT_TRUE(waitFor(closedShown)) << textOf(status);
    EXPECT_EQ(enabledNames(), "ComboDeviceName BttnOpen");
    alt('o');
    EXPECT_TRUE(waitFor([&] { return textOf(status) == "Device \"Lumetra2 USB Wine A\" opened succesfully"; }))
        << textOf(status);
    // Open and Close take the focus when pressed and hand it on when disabled: Close has it now, and Enter presses
    // it.
    EXPECT_EQ(focusedName(), "BttnClose");
    press(WM_KEYDOWN, VK_RETURN, 0x001C0001);
    EXPECT_TRUE(waitFor(closedShown)) << textOf(status);
    EXPECT_EQ(fileLines(journal), (std::vector<std::string>{"open 1 Lumetra2 USB Wine A", "close 1",
                                                            "open 2 Lumetra2 USB Wine A", "close 2"}));
    PostMessageA(form, WM_CLOSE, 0, 0);
    EXPECT_TRUE(waitFor([&] { return program.ended(); }));
}

// Resized, the window places its controls from the core's placement: the lower panel's buttons follow its corner,
// its list stretches; at the minimum size the panels stop shrinking.
TEST_F(BurnertoolExe, ControlsFollowAResize) {
    ASSERT_TRUE(startAndWaitForTheWindow()) << "no window";
    auto places = [&] {
        std::vector<LONG> out;
        for (Control c : {Control::BttnClose, Control::ButtonSendFile, Control::ReceivedData}) {
            RECT r = placeOf(c);
            out.insert(out.end(), {r.left, r.top, r.right, r.bottom});
        }
        return out;
    };
    auto resizeClient = [&](int width, int height) {
        RECT outer = {0, 0, width, height};
        AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongA(form, GWL_STYLE)), FALSE, 0);
        SetWindowPos(form, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    };
    resizeClient(640, 423);
    EXPECT_TRUE(waitFor(
        [&] {
            return places() == std::vector<LONG>({587, 33, 628, 58, 543, 381, 623, 405, 15, 176, 623, 360});
        },
        5000));
    resizeClient(200, 200);
    EXPECT_TRUE(waitFor(
        [&] {
            return places() == std::vector<LONG>({259, 33, 300, 58, 215, 281, 295, 305, 15, 176, 295, 260});
        },
        5000));
    PostMessageA(form, WM_CLOSE, 0, 0);
    EXPECT_TRUE(waitFor([&] { return program.ended(); }));
}

// Without FTDI's driver library the user, who has no standard error to read, gets a box over the window that says
// why no interface is listed and what to install; once it is closed the window works on.
TEST_F(BurnertoolExe, AMissingDriverIsShownInABox) {
    SetEnvironmentVariableA("LUMETRA_D2XX_LIBRARY", "NOSUCH-FTD2XX.DLL");
    ASSERT_TRUE(program.start("\"" + windowsPath(gProgram) + "\"", work));
    HWND box = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
            box = FindWindowA("#32770", "burnertool: FTDI driver missing");
            return box && program.owns(box);
        },
        60000))
        << "no box";
    std::string text;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) text += textOf(child);
    EXPECT_NE(text.find("NOSUCH-FTD2XX.DLL"), std::string::npos) << text;
    EXPECT_NE(text.find("Install FTDI's D2XX driver"), std::string::npos) << text;
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(waitFor([&] {
        form = FindWindowA("TForm1", "Lumetra USB flash utility");
        return form && program.owns(form) && IsWindowVisible(form) && !IsWindow(box);
    }));
    EXPECT_TRUE(IsWindowEnabled(form));
    PostMessageA(form, WM_CLOSE, 0, 0);
    EXPECT_TRUE(waitFor([&] { return program.ended(); }));
}

// Asked for its version or usage the program answers on the output it was given, opens no window and ends; an
// unknown option is a usage error.
TEST(BurnertoolExeOptions, VersionHelpAndUnknownOption) {
    struct Case {
        const char* option;
        DWORD exitCode;
        const char* shown;
    };
    const std::string out = windowsPath(gWorkDir) + "\\options.txt";
    CreateDirectoryA(windowsPath(gWorkDir).c_str(), nullptr);
    for (const Case& c : {Case{"--version", 0, "burnertool " LUMETRA_VERSION "\r\n"},
                          Case{"--help", 0, "usage: burnertool [--version | --help]"},
                          Case{"--flash-now", 2, "burnertool: unknown option --flash-now"}}) {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE file = CreateFileA(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = si.hStdError = file;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        PROCESS_INFORMATION info = {};
        std::string line = "\"" + windowsPath(gProgram) + "\" " + c.option;
        ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &info));
        CloseHandle(file);
        const bool ended = WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0;
        if (!ended) TerminateProcess(info.hProcess, 99);
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
        EXPECT_TRUE(ended) << c.option << ": still running (a window?)";
        EXPECT_EQ(code, c.exitCode) << c.option;
        const std::string shown = fileText(out);
        EXPECT_EQ(shown.find(c.shown), 0u) << c.option << ": " << shown;
    }
}

// The program's manifest asks for the themed common controls, declares it aware of the screen's scaling and runs
// with the rights of whoever starts it; the program has its icon.
TEST(BurnertoolExeResources, ManifestAndIcon) {
    HMODULE exe = LoadLibraryExA(windowsPath(gProgram).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(exe) << gProgram;
    HRSRC found = FindResourceA(exe, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST, the process's own
    ASSERT_TRUE(found) << "no manifest";
    const auto* data = static_cast<const char*>(LockResource(LoadResource(exe, found)));
    const std::string manifest(data, SizeofResource(exe, found));
    for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                             "<requestedExecutionLevel level=\"asInvoker\"", ">true</dpiAware>"}) {
        std::string flat = manifest;  // attributes may be spread over lines
        for (char& c : flat)
            if (c == '\n' || c == '\r') c = ' ';
        std::string squeezed;
        for (char c : flat)
            if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += c;
        EXPECT_NE(squeezed.find(part), std::string::npos) << part << "\n" << manifest;
    }
    EXPECT_TRUE(FindResourceA(exe, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(14))) << "no icon";  // RT_GROUP_ICON
    FreeLibrary(exe);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <burnertool.exe> <stand-in directory> <working directory>\n", argv[0]);
        return 2;
    }
    gProgram = argv[1];
    gStandinDir = argv[2];
    gWorkDir = argv[3];
    return RUN_ALL_TESTS();
}
