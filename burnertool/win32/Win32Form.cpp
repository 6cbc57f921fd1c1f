/*
 * Shows the flash utility in a native Win32 window built from the design tables: the window and
 * its controls are scaled to the screen's dpi and placed again by placeControls on each size
 * change. Clicks, the combo's drop-down, Enter in the command field and the timer are passed to
 * the FlashUtility core. The core calls back through WindowHooks to update the status, the device
 * list, the enabling and the received lines, and through Dialogs for error boxes and file choice.
 * Panels and bevels are painted by the form, while the status label and the virtual list are
 * owner-drawn from the core's state. run() and processEvents() share dispatch(), so the keyboard
 * works like a dialog's even while the core pumps messages during flashing.
 */
#include "burnertool/win32/Win32Form.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cstring>

#include "burnertool/core/CommandBytes.h"
#include "burnertool/win32/Resources.h"

namespace burner {

namespace {

// The timer id and subclass id need only be unique within this window and this subclass procedure.
constexpr UINT_PTR kTimerId = 1;
constexpr UINT_PTR kEditSubclassId = 1;
// The same style is used for creation and for outerSize and the minimum size, so the frame added
// matches the real frame; WS_CLIPCHILDREN keeps the form's frame painting off its children.
constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = 0;
// The drop-down list below the combo box's edit field, at 96 dpi.
constexpr int kDropDownHeight = 160;

// Copies a view into a std::string, because the Win32 calls take NUL-terminated text, which a view
// need not have.
std::string text(std::string_view view) {
    return {view.begin(), view.end()};
}

// The window size whose client area is the designed one at `dpi`: the designed outer sizes assume a frame of 4-pixel
// borders and a 19-pixel caption, which this system's frame need not have.
SIZE outerSize(Size designedOuter, int dpi) {
    // The designed client area is derived from the designed outer size, scaled to `dpi`;
    // AdjustWindowRectEx then adds this system's own borders and caption around it.
    Size client = scaled(clientSize(designedOuter), dpi);
    RECT r = {0, 0, client.width, client.height};
    AdjustWindowRectEx(&r, kFormStyle, FALSE, kFormExStyle);
    return {r.right - r.left, r.bottom - r.top};
}

// A negative height asks for the character height in pixels rather than the cell height, so the
// font is `pixels` high. The pitch and family flags guide the font mapper when the named face is
// missing.
HFONT pixelFont(std::string_view family, int pixels, bool fixedPitch) {
    return CreateFontA(-pixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       static_cast<DWORD>(fixedPitch ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH | FF_SWISS),
                       text(family).c_str());
}

// Control ids are kFirstControlId plus the control's enum value; isControlId checks the range
// before this conversion is used.
Control controlOfId(int id) {
    return static_cast<Control>(id - kFirstControlId);
}

bool isControlId(int id) {
    return id >= kFirstControlId && id < kFirstControlId + static_cast<int>(kControlCount);
}

// The screen's dots per inch: the user's scaling, as the manifest declares the window aware of it.
int screenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // A screen that reports no dpi is treated as 96, the unscaled design.
    return dpi > 0 ? dpi : 96;
}

// The buffer has room for the terminating NUL; it is then cut to the count actually copied, so
// text that shrank between the two calls leaves no trailing NULs.
std::string windowText(HWND hwnd) {
    int length = GetWindowTextLengthA(hwnd);
    std::string out(static_cast<std::size_t>(length) + 1, '\0');
    out.resize(static_cast<std::size_t>(GetWindowTextA(hwnd, out.data(), length + 1)));
    return out;
}

}  // namespace

// The order matters: dpi comes before the fonts and sizes that use it, and the class is registered
// before the window. `this` is passed as the creation parameter so windowProc binds hwnd_ on
// WM_NCCREATE. The controls are created and placed before the core, so the core's start-up
// callbacks find them. The timer starts only after start(), so the first tick follows the
// start-up.
Win32Form::Win32Form(usb::UsbDriver& driver) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    dpi_ = screenDpi();
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // The program's own icon, where the program has one (the benchmark has not).
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_BURNERTOOL));
    // The small icon is loaded at the system's small-icon size, and only when the large one was
    // found; otherwise the generic application icon is used.
    if (wc.hIcon)
        wc.hIconSm = static_cast<HICON>(LoadImageA(instance, MAKEINTRESOURCEA(IDI_BURNERTOOL), IMAGE_ICON,
                                                   GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    else
        wc.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    // A system colour index plus 1 is how a class background names a system colour brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kFormClassName;
    RegisterClassExA(&wc);

    font_ = pixelFont(kForm.font, scaled(kForm.fontPixels, dpi_), false);
    listFont_ = pixelFont(kForm.listFont, scaled(kForm.listFontPixels, dpi_), true);
    SIZE outer = outerSize(kForm.outer, dpi_);
    CreateWindowExA(kFormExStyle, kFormClassName, text(kForm.caption).c_str(), kFormStyle, kForm.left, kForm.top,
                    outer.cx, outer.cy, nullptr, nullptr, instance, this);
    createControls();
    layout();

    // The window serves the core both as its hooks and as its dialogs.
    WindowHooks& hooks = *this;
    Dialogs& dialogs = *this;
    core_ = std::make_unique<FlashUtility>(driver, dialogs, hooks);
    // The window listens for changes to the core's received lines; the destructor detaches it
    // first.
    core_->lines().setListener(this);
    // FormCreate, then the timer runs.
    core_->start();
    SetTimer(hwnd_, kTimerId, static_cast<UINT>(kForm.timerIntervalMs), nullptr);
}

// The listener is removed first so that nothing calls back into a half-destroyed form.
// DestroyWindow runs WM_DESTROY while the core still exists, so the device is closed and the quit
// is posted. The fonts are deleted last, after the controls that used them are gone.
Win32Form::~Win32Form() {
    if (core_) core_->lines().setListener(nullptr);
    if (hwnd_) DestroyWindow(hwnd_);
    core_.reset();
    DeleteObject(font_);
    DeleteObject(listFont_);
}

void Win32Form::show(int showCommand) {
    ShowWindow(hwnd_, showCommand);
    UpdateWindow(hwnd_);
}

// GetMessageA returns 0 on WM_QUIT, ending with the quit code, and -1 on error, which ends with 1.
int Win32Form::run() {
    MSG msg;
    BOOL got;
    while ((got = GetMessageA(&msg, nullptr, 0, 0)) > 0) dispatch(msg);
    return got < 0 ? 1 : static_cast<int>(msg.wParam);
}

void Win32Form::dispatch(MSG& msg) {
    // In the form, Tab and Shift+Tab move between the controls, Alt+key follows the captions' access keys and Enter
    // presses a focused button, as in a dialog.
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    // Only messages for the form's own windows go through IsDialogMessageA, matched by class name;
    // message boxes and file dialogs do their own keyboard handling.
    char name[16] = {};
    if (root && GetClassNameA(root, name, sizeof name) && std::strcmp(name, kFormClassName) == 0 &&
        IsDialogMessageA(root, &msg))
        return;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
}

HWND Win32Form::controlOf(HWND w) const {
    // Only the form's own children: GetParent would also lead from an owned box or dialog to the form.
    if (!w || !IsChild(hwnd_, w)) return nullptr;
    while (GetParent(w) != hwnd_) w = GetParent(w);
    return w;
}

// The preferred control is taken if it still belongs to the form and is enabled; otherwise the
// first tab stop gets the focus, and nothing does if there is none.
void Win32Form::focusControl(HWND preferred) {
    HWND w = controlOf(preferred);
    if (!w || !IsWindowEnabled(w)) w = GetNextDlgTabItem(hwnd_, nullptr, FALSE);
    if (w) SetFocus(w);
}

void Win32Form::createControls() {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    // One tooltip window serves every control; the dc with the form's font selected measures the
    // labels' text.
    tooltips_ = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, instance, nullptr);
    SendMessageA(tooltips_, TTM_SETMAXTIPWIDTH, 0, scaled(400, dpi_));
    HDC dc = GetDC(hwnd_);
    HGDIOBJ oldFont = SelectObject(dc, font_);

    // Panels and bevels get no window, so their controls_ entry stays null; layout() and
    // enablingChanged() skip null entries.
    for (const ControlDesign& item : kControls) {
        const char* windowClass = nullptr;
        DWORD style = WS_CHILD | WS_VISIBLE;
        DWORD exStyle = 0;
        switch (item.kind) {
            case ControlKind::panel:
            case ControlKind::bevel:
                continue;  // painted by the form
            case ControlKind::label:
                windowClass = "STATIC";
                style |= SS_LEFT;  // '&' marks the access key
                break;
            case ControlKind::status:
                windowClass = "STATIC";
                style |= SS_OWNERDRAW;  // centred both ways and word-wrapped, which a plain static cannot do
                break;
            case ControlKind::comboBox:
                windowClass = "COMBOBOX";
                style |= CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP;
                break;
            case ControlKind::button:
                windowClass = "BUTTON";
                style |= BS_PUSHBUTTON | WS_TABSTOP;
                break;
            case ControlKind::listBox:
                windowClass = WC_LISTVIEWA;
                style |= LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_OWNERDATA | LVS_OWNERDRAWFIXED | LVS_SINGLESEL |
                         LVS_SHOWSELALWAYS | WS_TABSTOP;
                exStyle = WS_EX_CLIENTEDGE;
                break;
            case ControlKind::edit:
                windowClass = "EDIT";
                style |= ES_AUTOHSCROLL | WS_TABSTOP;
                exStyle = WS_EX_CLIENTEDGE;
                break;
        }
        if (!item.enabledAtStart) style |= WS_DISABLED;
        const int id = kFirstControlId + static_cast<int>(item.id);
        // The status shows its text as it is, while other captions carry the access key's mark.
        const std::string caption = item.kind == ControlKind::status ? text(item.caption) : markedCaption(item.id);
        HWND w = CreateWindowExA(exStyle, windowClass, caption.c_str(), style, 0, 0, 0, 0, hwnd_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        controls_[static_cast<std::size_t>(item.id)] = w;
        SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(item.kind == ControlKind::listBox ? listFont_ : font_),
                     FALSE);
        if (item.kind == ControlKind::label) {
            const std::string shown = text(item.caption);  // the access key's mark takes no room
            SIZE size;
            GetTextExtentPoint32A(dc, shown.data(), static_cast<int>(shown.size()), &size);
            // placeControls uses these measured sizes to size the labels, which, like the Qt
            // window's labels, follow their text.
            textSizes_[static_cast<std::size_t>(item.id)] = {size.cx, size.cy};
        }
        if (!item.hint.empty()) {
            std::string hint = text(item.hint);
            TTTOOLINFOA tool = {};
            tool.cbSize = TTTOOLINFOA_V1_SIZE;
            // With TTF_IDISHWND the tool is the control's whole window, and TTF_SUBCLASS lets the
            // tooltip watch that window's mouse messages itself.
            tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            tool.hwnd = hwnd_;
            tool.uId = reinterpret_cast<UINT_PTR>(w);
            tool.lpszText = hint.data();
            SendMessageA(tooltips_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
        }
    }
    SelectObject(dc, oldFont);
    ReleaseDC(hwnd_, dc);

    HWND edit = control(Control::EditCommand);
    // The command field is limited to kMaxCommandLength characters and subclassed so that editProc
    // can catch Enter.
    SendMessageA(edit, EM_LIMITTEXT, kMaxCommandLength, 0);
    SetWindowSubclass(edit, editProc, kEditSubclassId, reinterpret_cast<DWORD_PTR>(this));

    // The combo box's edit field at the designed height of the whole control (its borders take 6 pixels).
    HWND combo = control(Control::ComboDeviceName);
    SendMessageA(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1),
                 scaled(controlDesign(Control::ComboDeviceName).design.height, dpi_) - 6);

    HWND list = control(Control::ReceivedData);
    LVCOLUMNA column = {};
    column.mask = LVCF_WIDTH;
    // A provisional width; layout() sets the real one once the list has its size.
    column.cx = scaled(controlDesign(Control::ReceivedData).design.width, dpi_);
    SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    // An owner-drawn list asks for its row height when it is placed.
    SetWindowPos(list, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
}

// placeControls turns the client size into each control's rectangle, and the moves are made in one
// deferred batch. The combo box's window height also covers its drop-down list, which is why
// kDropDownHeight is added.
void Win32Form::layout() {
    RECT client;
    GetClientRect(hwnd_, &client);
    placed_ = placeControls({client.right, client.bottom}, textSizes_, dpi_);
    HDWP moves = BeginDeferWindowPos(static_cast<int>(kControlCount));
    for (const ControlDesign& item : kControls) {
        HWND w = controls_[static_cast<std::size_t>(item.id)];
        if (!w) continue;  // painted by the form
        const Rect& r = placed_[static_cast<std::size_t>(item.id)].inClient;
        const int height = r.height + (item.kind == ControlKind::comboBox ? scaled(kDropDownHeight, dpi_) : 0);
        moves = DeferWindowPos(moves, w, nullptr, r.x, r.y, r.width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    EndDeferWindowPos(moves);

    // The one column spans the list beside its vertical scroll bar, which it has as soon as it holds a few rows.
    HWND list = control(Control::ReceivedData);
    RECT listClient;
    GetClientRect(list, &listClient);
    int width = listClient.right;
    // Without a scroll bar yet, the column is made narrower by the bar's width, so it still fits
    // once the bar appears; with the bar, the client rectangle already excludes it.
    if (!(GetWindowLongA(list, GWL_STYLE) & WS_VSCROLL)) width -= GetSystemMetrics(SM_CXVSCROLL);
    SendMessageA(list, LVM_SETCOLUMNWIDTH, 0, std::max(0, width));
    // The whole form is erased, so the panels and bevels are painted again at their new places.
    InvalidateRect(hwnd_, nullptr, TRUE);
}

// Painted from the rectangles placed_ holds: a raised inner edge for each panel and an etched one
// for each bevel.
void Win32Form::paintFrames(HDC dc) {
    for (const ControlDesign& item : kControls) {
        const Rect& p = placed_[static_cast<std::size_t>(item.id)].inClient;
        RECT r = {p.x, p.y, p.x + p.width, p.y + p.height};
        if (item.kind == ControlKind::panel) DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
        if (item.kind == ControlKind::bevel) DrawEdge(dc, &r, EDGE_ETCHED, BF_RECT);
    }
}

// DT_CALCRECT first measures the wrapped text's height, and the text is then drawn that far from
// the top that it sits in the middle of the spare space. For example, a 41-pixel box holding two
// 13-pixel lines starts at top + 7. DT_NOPREFIX shows '&' as it is, and DT_EDITCONTROL leaves out
// a partly visible last line.
void Win32Form::drawStatus(const DRAWITEMSTRUCT& item) {
    HDC dc = item.hDC;
    RECT r = item.rcItem;
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    const std::string shown = windowText(item.hwndItem);
    HGDIOBJ oldFont = SelectObject(dc, font_);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    const UINT format = DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL;
    RECT measured = r;
    int height = DrawTextA(dc, shown.c_str(), static_cast<int>(shown.size()), &measured, format | DT_CALCRECT);
    RECT centred = r;
    centred.top = r.top + std::max(0, static_cast<int>((r.bottom - r.top) - height) / 2);
    DrawTextA(dc, shown.c_str(), static_cast<int>(shown.size()), &centred, format);
    SelectObject(dc, oldFont);
}

void Win32Form::drawRow(const DRAWITEMSTRUCT& item) {
    const auto row = static_cast<std::size_t>(item.itemID);
    // A row beyond the core's lines, asked for while the list's count is not yet updated, is left
    // undrawn.
    if (!core_ || row >= core_->lines().size()) return;
    const std::string& line = core_->lines()[row];
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    HDC dc = item.hDC;
    SetBkColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    HGDIOBJ oldFont = SelectObject(dc, listFont_);
    TEXTMETRICA metrics;
    GetTextMetricsA(dc, &metrics);
    RECT r = item.rcItem;
    const int top = r.top + std::max(0, static_cast<int>((r.bottom - r.top) - metrics.tmHeight) / 2);
    // ETO_OPAQUE fills the whole row with the background colour; the text starts 2 scaled pixels
    // in and is clipped to the row.
    ExtTextOutA(dc, r.left + scaled(2, dpi_), top, ETO_OPAQUE | ETO_CLIPPED, &r, line.data(),
                static_cast<UINT>(line.size()), nullptr);
    SelectObject(dc, oldFont);
}

// The list asks for a row's text (for a reader of the list: what is drawn comes from drawRow).
void Win32Form::rowText(NMHDR* header) {
    if (!core_) return;
    if (header->code == LVN_GETDISPINFOA) {
        LVITEMA& item = reinterpret_cast<NMLVDISPINFOA*>(header)->item;
        const auto row = static_cast<std::size_t>(item.iItem);
        // Only when text is asked for and there is room for at least the NUL.
        if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0) return;
        std::string line = row < core_->lines().size() ? core_->lines()[row] : std::string();
        // The text is cut to leave one character for the NUL.
        const auto n = std::min(line.size(), static_cast<std::size_t>(item.cchTextMax - 1));
        std::memcpy(item.pszText, line.data(), n);
        item.pszText[n] = '\0';
    } else if (header->code == LVN_GETDISPINFOW) {
        LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(header)->item;
        const auto row = static_cast<std::size_t>(item.iItem);
        if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0) return;
        std::string line = row < core_->lines().size() ? core_->lines()[row] : std::string();
        // The ANSI line is converted through the system code page; the count of characters written
        // ends the string, and 0 on failure gives an empty one.
        int n = MultiByteToWideChar(CP_ACP, 0, line.data(), static_cast<int>(line.size()), item.pszText,
                                    item.cchTextMax - 1);
        item.pszText[n] = L'\0';
    }
}

// The virtual list learns its row count here. LVSICF_NOSCROLL keeps the scroll position, and
// without invalidateAll only the affected rows are repainted.
void Win32Form::showLineCount(bool invalidateAll) {
    const auto count = static_cast<WPARAM>(core_ ? core_->lines().size() : 0);
    SendMessageA(control(Control::ReceivedData), LVM_SETITEMCOUNT, count,
                 invalidateAll ? LVSICF_NOSCROLL : LVSICF_NOSCROLL | LVSICF_NOINVALIDATEALL);
}

// WM_NCCREATE is the first message that carries the creation parameter; binding there routes
// everything after it to handleMessage, while earlier messages such as WM_GETMINMAXINFO go to
// DefWindowProcA.
LRESULT CALLBACK Win32Form::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* form = static_cast<Win32Form*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        form->hwnd_ = hwnd;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<Win32Form*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!form) return DefWindowProcA(hwnd, message, wParam, lParam);
    return form->handleMessage(message, wParam, lParam);
}

LRESULT Win32Form::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
            // Also sent while the window is created, before its controls are.
            if (wParam != SIZE_MINIMIZED && control(Control::ReceivedData)) layout();
            return 0;
        case WM_GETMINMAXINFO: {
            // The minimum size goes through the same frame adjustment, so the smallest client area
            // is the designed one on any frame.
            SIZE minimum = outerSize(kForm.minimumOuter, dpi_);
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            info->ptMinTrackSize = {minimum.cx, minimum.cy};
            return 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd_, &ps);
            paintFrames(dc);
            EndPaint(hwnd_, &ps);
            return 0;
        }
        case WM_MEASUREITEM: {
            auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            // Only the list view is measured; its rows are listRowHeight scaled to the dpi.
            if (measure->CtlType == ODT_LISTVIEW) {
                measure->itemHeight = static_cast<UINT>(scaled(kForm.listRowHeight, dpi_));
                return TRUE;
            }
            break;
        }
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            // Only the form's own controls are drawn here; returning TRUE reports that the item
            // was drawn.
            if (!isControlId(static_cast<int>(item->CtlID))) break;
            if (controlOfId(static_cast<int>(item->CtlID)) == Control::LabelStatus) drawStatus(*item);
            if (controlOfId(static_cast<int>(item->CtlID)) == Control::ReceivedData) drawRow(*item);
            return TRUE;
        }
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            if (header->hwndFrom == control(Control::ReceivedData)) {
                if (header->code == LVN_GETDISPINFOA || header->code == LVN_GETDISPINFOW) rowText(header);
                // Returning -1 reports no match to the owner-data list's type-ahead search.
                if (header->code == LVN_ODFINDITEMA || header->code == LVN_ODFINDITEMW) return -1;
                return 0;
            }
            break;
        }
        case WM_COMMAND: {
            int id = LOWORD(wParam);
            // Enter outside "Command" (the keyboard handling's IDOK): a focused button is pressed, as in a dialog.
            if (id == IDOK && HIWORD(wParam) == 0 && lParam == 0) {
                HWND focused = controlOf(GetFocus());
                id = focused ? GetDlgCtrlID(focused) : 0;
                // Rewritten as a click from the focused control; anything that is not a button is
                // ignored by the kind check below.
                wParam = MAKEWPARAM(id, BN_CLICKED);
            }
            if (!core_ || !isControlId(id)) break;
            const Control c = controlOfId(id);
            // Only buttons turn a click into core_->click(), and only the combo's drop-down asks
            // the core to list devices again.
            if (HIWORD(wParam) == BN_CLICKED && controlDesign(c).kind == ControlKind::button) core_->click(c);
            if (HIWORD(wParam) == CBN_DROPDOWN && c == Control::ComboDeviceName) core_->listDevices();
            return 0;
        }
        case WM_ACTIVATE:
            // The focus comes back to the control that had it when the window is activated again.
            if (LOWORD(wParam) == WA_INACTIVE) {
                // Remembers the focused control on deactivation, so that WM_SETFOCUS can restore
                // it.
                if (HWND f = controlOf(GetFocus())) focus_ = f;
            }
            break;  // activated, the window takes the focus itself and hands it on (WM_SETFOCUS)
        case WM_SETFOCUS:
            focusControl(focus_);
            return 0;
        case WM_NEXTDLGCTL: {
            // A label's access key: the label, then the control after it (as a dialog moves the focus).
            HWND target = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                         : GetNextDlgTabItem(hwnd_, controlOf(GetFocus()), wParam != 0);
            if (target) SetFocus(target);
            return 0;
        }
        case WM_TIMER:
            if (wParam == kTimerId && core_) core_->tick();
            return 0;
        case WM_CLOSE:
            // The flashing runs inside this window's handler: the window stays until it has finished.
            if (!core_ || core_->closeRequested()) DestroyWindow(hwnd_);
            return 0;
        case WM_DESTROY:
            KillTimer(hwnd_, kTimerId);
            // The device is closed and the quit is posted, so run() returns.
            if (core_) core_->closeDevice();
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            // Later messages find no form and go to DefWindowProcA, and the destructor sees hwnd_
            // null and does not destroy the window a second time.
            SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
            hwnd_ = nullptr;
            break;
        default:
            break;
    }
    return DefWindowProcA(hwnd_, message, wParam, lParam);
}

LRESULT CALLBACK Win32Form::editProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                     DWORD_PTR formPointer) {
    auto* form = reinterpret_cast<Win32Form*>(formPointer);
    if (message == WM_GETDLGCODE) {
        // Enter belongs to the field (it sends), not to the form's keyboard handling.
        LRESULT code = DefSubclassProc(hwnd, message, wParam, lParam);
        const auto* key = reinterpret_cast<const MSG*>(lParam);
        if (key && (key->message == WM_KEYDOWN || key->message == WM_CHAR) && key->wParam == VK_RETURN)
            code |= DLGC_WANTMESSAGE;
        return code;
    }
    // Enter is the field's key press: handled, the field does not see it.
    if (message == WM_CHAR && wParam == '\r' && form->core_ && form->core_->commandKeyPress('\r')) return 0;
    // The subclass is removed as the field is destroyed.
    if (message == WM_NCDESTROY) RemoveWindowSubclass(hwnd, editProc, kEditSubclassId);
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

// --- what the core asks of the window ---

void Win32Form::processEvents() {
    // Handles every pending message without waiting, through dispatch() so the keyboard still
    // behaves like a dialog's. WM_QUIT is posted again and stops the pumping, so run() still ends
    // when the core returns.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // for the main loop
            return;
        }
        dispatch(msg);
    }
}

// SetTimer with the same id replaces the timer, so its interval starts again from now.
void Win32Form::setTimerRunning(bool running) {
    if (running)
        SetTimer(hwnd_, kTimerId, static_cast<UINT>(kForm.timerIntervalMs), nullptr);
    else
        KillTimer(hwnd_, kTimerId);
}

// Only the device combo and the command field have text to give; any other control answers with
// none.
std::optional<std::string> Win32Form::fieldText(Control field) {
    if (field != Control::ComboDeviceName && field != Control::EditCommand) return std::nullopt;
    return windowText(control(field));
}

void Win32Form::closeWindow() {
    // Not destroyed from within the flashing's handler, which still runs on the core.
    PostMessageA(hwnd_, WM_CLOSE, 0, 0);
}

void Win32Form::statusChanged() {
    HWND status = control(Control::LabelStatus);
    // The text is stored in the static control, and drawStatus reads it back; the invalidation
    // skips erasing because drawStatus fills the background itself.
    SetWindowTextA(status, core_->shownStatus().c_str());
    InvalidateRect(status, nullptr, FALSE);
}

// Emptying the list also empties the edit field, so its text is saved first and put back
// afterwards.
void Win32Form::devicesChanged() {
    HWND combo = control(Control::ComboDeviceName);
    std::string text = windowText(combo);
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    for (const std::string& d : core_->devices())
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(d.c_str()));
    SetWindowTextA(combo, text.c_str());  // the edit field keeps what it held
}

void Win32Form::deviceTextChanged() {
    SetWindowTextA(control(Control::ComboDeviceName), core_->deviceText().c_str());
}

void Win32Form::commandTextChanged() {
    HWND edit = control(Control::EditCommand);
    // The text is set only when it differs, so the core echoing the field's own text neither moves
    // the caret nor raises another change.
    if (windowText(edit) != core_->commandText()) SetWindowTextA(edit, core_->commandText().c_str());
}

void Win32Form::enablingChanged() {
    // The focused control is taken before anything is disabled, as a disabled control can lose the
    // focus.
    HWND focused = controlOf(GetFocus());
    for (const ControlDesign& item : kControls)
        if (HWND w = controls_[static_cast<std::size_t>(item.id)]) EnableWindow(w, core_->enabled(item.id));
    // A disabled control loses the focus: it goes on to the next one, so that the keyboard still reaches the window.
    if (focused && !IsWindowEnabled(focused)) {
        HWND next = GetNextDlgTabItem(hwnd_, focused, FALSE);
        SetFocus(next ? next : hwnd_);
    }
}

// The previous selection is cleared, the last row is selected and focused, and the list scrolls to
// it; an empty list is left alone.
void Win32Form::lastLineSelected() {
    HWND list = control(Control::ReceivedData);
    const auto count = static_cast<int>(core_->lines().size());
    if (count == 0) return;
    LVITEMA state = {};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = 0;
    // Only the one selected row is let go: for all rows the list would visit every one of them.
    const auto selected = SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
    if (selected >= 0)
        SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(&state));
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(count - 1), reinterpret_cast<LPARAM>(&state));
    SendMessageA(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(count - 1), FALSE);
}

// --- dialogs ---

void Win32Form::errorBox(const std::string& text, const std::string& title) {
    // The box is modal and owned by the form, and it runs its own message loop until it is
    // dismissed.
    MessageBoxA(hwnd_, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
}

std::optional<std::string> Win32Form::openFile(const std::string& title, const std::string& filter) {
    // "description|pattern" pairs become the dialog's NUL-separated list, ended by two NULs.
    std::string filters = filter;
    std::replace(filters.begin(), filters.end(), '|', '\0');
    filters.append(2, '\0');
    // The chosen path must fit in MAX_PATH characters; the dialog fails for a longer one, and a
    // failed or cancelled dialog gives no file.
    char file[MAX_PATH] = {};
    OPENFILENAMEA ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = hwnd_;
    ofn.lpstrFilter = filters.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrTitle = title.c_str();
    // output.log stays in the directory the program started in.
    ofn.Flags =
        OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_ENABLESIZING;
    // The path is returned as the dialog wrote it into `file`.
    if (!GetOpenFileNameA(&ofn)) return std::nullopt;
    return std::string(file);
}

}  // namespace burner
