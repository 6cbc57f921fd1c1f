// The flash utility's window on Windows, "Lumetra USB flash utility", drawn with the plain Win32 API: the
// controls of burnertool/core/FormLayout.h as standard controls (the panels and the bevel painted as frames), every
// event handed to the widget-free core, and the core's state shown. Window class "TForm1"; each control's id is
// kFirstControlId plus its index in kControls, so a test or a tool finds it with GetDlgItem. The keyboard works as
// in a dialog (Tab order = kControls order, the captions' access keys), and everything is scaled to the screen's DPI.
#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <string>

#include "burnertool/core/Dialogs.h"
#include "burnertool/core/FlashUtility.h"
#include "burnertool/core/WindowHooks.h"

namespace burner {

inline constexpr int kFirstControlId = 100;
inline constexpr const char* kFormClassName = "TForm1";

class Win32Form final : private WindowHooks, private Dialogs, private ReceivedLines::Listener {
public:
    // Creates the window and its controls, runs FormCreate and starts the timer.
    explicit Win32Form(usb::UsbDriver& driver);
    ~Win32Form() override;
    Win32Form(const Win32Form&) = delete;
    Win32Form& operator=(const Win32Form&) = delete;

    HWND handle() const { return hwnd_; }
    FlashUtility& core() { return *core_; }
    void show(int showCommand);
    // Runs the thread's message loop until the window has been destroyed; the program's exit code.
    static int run();

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK editProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR form);
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Hands a message on, through the form's keyboard handling when it is meant for a form.
    static void dispatch(MSG& msg);
    // The form's control that is `w` or holds it (the combo box holds its edit field); null for none.
    HWND controlOf(HWND w) const;
    // Focuses `preferred`'s control, or the first control that takes the focus when that one cannot.
    void focusControl(HWND preferred);

    void createControls();
    void layout();
    void paintFrames(HDC dc);
    void drawStatus(const DRAWITEMSTRUCT& item);
    void drawRow(const DRAWITEMSTRUCT& item);
    void rowText(NMHDR* header);
    void showLineCount(bool invalidateAll);
    HWND control(Control id) const { return controls_[static_cast<std::size_t>(id)]; }

    // WindowHooks
    void processEvents() override;
    void setTimerRunning(bool running) override;
    std::optional<std::string> fieldText(Control field) override;
    void closeWindow() override;
    void statusChanged() override;
    void devicesChanged() override;
    void deviceTextChanged() override;
    void commandTextChanged() override;
    void enablingChanged() override;
    void lastLineSelected() override;

    // Dialogs
    void errorBox(const std::string& text, const std::string& title) override;
    std::optional<std::string> openFile(const std::string& title, const std::string& filter) override;

    // ReceivedLines::Listener: the list holds no rows of its own, only their number.
    void aboutToAppend(std::size_t, std::size_t) override {}
    void appended() override { showLineCount(false); }
    void aboutToRemoveFront(std::size_t) override {}
    void removedFront() override { showLineCount(true); }
    void aboutToClear() override {}
    void cleared() override { showLineCount(true); }

    HWND hwnd_ = nullptr;
    HWND tooltips_ = nullptr;
    HFONT font_ = nullptr;
    HFONT listFont_ = nullptr;
    int dpi_ = 96;                                // the screen's: the designed places, fonts and rows are scaled to it
    HWND focus_ = nullptr;                        // the control that had the focus when the window was last deactivated
    std::array<HWND, kControlCount> controls_{};  // null for the painted frames
    Placements placed_{};                         // where each control is now
    TextSizes textSizes_{};                       // the size each label's caption needs
    std::unique_ptr<FlashUtility> core_;
};

}  // namespace burner
