// The window as designed, for every front end to draw: the form's caption, place and sizes, and each control's
// name, kind, container, designed place, anchors, caption and hint, in creation order (which is also the order
// of the Tab key and of stacking). Places are pixels at 96 dpi; panels are placed in the form's client area,
// the other controls in their panel.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace burner {

enum class Control {
    Panel3,
    Label3,
    ComboDeviceName,
    BttnOpen,
    BttnClose,
    Label12,
    Bevel1,
    LabelStatus,
    Panel1,
    Label1,
    BttnClearData,
    ReceivedData,
    Label2,
    EditCommand,
    BttnSend,
    ButtonSendFile,
};
inline constexpr std::size_t kControlCount = 16;

enum class ControlKind {
    panel,     // raised frame holding other controls
    label,     // text sized to itself
    status,    // fixed-size label, centred both ways, word-wrapped
    comboBox,  // drop-down list with an edit field
    button,
    bevel,    // sunken frame
    listBox,  // the received lines: fixed-pitch font, fixed row height
    edit,     // single-line edit field
};

// Sides a control keeps its distance to when its container is resized.
enum Anchor : int { anchorLeft = 1, anchorTop = 2, anchorRight = 4, anchorBottom = 8, anchorAll = 15 };

struct Size {
    int width = 0;
    int height = 0;
    constexpr bool operator==(const Size&) const = default;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;  // 0 with height 0: a label sized to its text
    int height = 0;
    constexpr bool operator==(const Rect&) const = default;
};

struct ControlDesign {
    Control id;
    std::string_view name;
    ControlKind kind;
    bool inForm;  // true: placed in the form's client area; false: in the panel last listed before it
    Rect design;
    int anchors;
    Size minimum;  // the control never gets smaller than this when its container shrinks
    std::string_view caption;
    std::string_view hint;
    bool enabledAtStart;
};

struct FormDesign {
    std::string_view name;
    std::string_view caption;
    int left, top;
    Size outer;         // the designed window size, frame included
    Size minimumOuter;  // the smallest the user can make it
    Size frame;         // what the designed frame took of the outer size: 4-pixel borders and a 19-pixel caption
    std::string_view font;
    int fontPixels;
    std::string_view listFont;
    int listFontPixels;
    int listRowHeight;
    int timerIntervalMs;
};

inline constexpr FormDesign kForm = {"Form1",    "Lumetra USB flash utility",
                                     304,        150,
                                     {448, 350}, {320, 350},
                                     {8, 27},    "MS Sans Serif",
                                     11,         "Courier New",
                                     11,         14,
                                     200};

// The client area the controls were placed in, for an outer size of the designed frame.
constexpr Size clientSize(Size outer) {
    return {outer.width - kForm.frame.width, outer.height - kForm.frame.height};
}

// Buttons beside and below the stretching fields follow the right (and bottom) edge, so that the fields never grow
// under them.
inline constexpr std::array<ControlDesign, kControlCount> kControls = {{
    {Control::Panel3,
     "Panel3",
     ControlKind::panel,
     true,
     {8, 9, 428, 137},
     anchorLeft | anchorTop | anchorRight,
     {300, 100},
     "",
     "",
     true},
    {Control::Label3,
     "Label3",
     ControlKind::label,
     false,
     {8, 12, 0, 0},
     anchorLeft | anchorTop,
     {},
     "Device name:",
     "",
     true},
    {Control::ComboDeviceName,
     "ComboDeviceName",
     ControlKind::comboBox,
     false,
     {8, 28, 321, 21},
     anchorLeft | anchorTop | anchorRight,
     {},
     "",
     "List of detected compatible devices.",
     true},
    {Control::BttnOpen,
     "BttnOpen",
     ControlKind::button,
     false,
     {339, 24, 41, 25},
     anchorTop | anchorRight,
     {},
     "Open",
     "Opens selected device. No command is sent to it.",
     true},
    {Control::BttnClose,
     "BttnClose",
     ControlKind::button,
     false,
     {379, 24, 41, 25},
     anchorTop | anchorRight,
     {},
     "Close",
     "Closes opened device.",
     false},
    {Control::Label12,
     "Label12",
     ControlKind::label,
     false,
     {8, 56, 0, 0},
     anchorLeft | anchorTop,
     {},
     "Status",
     "",
     true},
    {Control::Bevel1, "Bevel1", ControlKind::bevel, false, {8, 72, 412, 57}, anchorAll, {}, "", "", true},
    {Control::LabelStatus,
     "LabelStatus",
     ControlKind::status,
     false,
     {16, 80, 396, 41},
     anchorAll,
     {},
     "Status",
     "",
     true},
    {Control::Panel1, "Panel1", ControlKind::panel, true, {7, 152, 428, 164}, anchorAll, {300, 120}, "", "", true},
    {Control::Label1,
     "Label1",
     ControlKind::label,
     false,
     {8, 8, 0, 0},
     anchorLeft | anchorTop,
     {},
     "Device response (Read buffer]",
     "",
     true},
    {Control::BttnClearData,
     "BttnClearData",
     ControlKind::button,
     false,
     {376, 8, 41, 17},
     anchorTop | anchorRight,
     {},
     "Clear",
     "Clears read buffer and status box.",
     true},
    {Control::ReceivedData,
     "ReceivedData",
     ControlKind::listBox,
     false,
     {8, 24, 408, 84},
     anchorAll,
     {},
     "",
     "Data received from the device.",
     true},
    {Control::Label2,
     "Label2",
     ControlKind::label,
     false,
     {8, 113, 0, 0},
     anchorLeft | anchorBottom,
     {},
     "Command",
     "",
     true},
    {Control::EditCommand,
     "EditCommand",
     ControlKind::edit,
     false,
     {8, 131, 273, 21},
     anchorLeft | anchorRight | anchorBottom,
     {},
     "",
     "Enter ASCII command to be send to the device. For hexadecimal data use '\\' prefix e.g. '\\01'",
     true},
    {Control::BttnSend,
     "BttnSend",
     ControlKind::button,
     false,
     {286, 129, 41, 24},
     anchorRight | anchorBottom,
     {},
     "Send",
     "Sends command to the device.",
     false},
    {Control::ButtonSendFile,
     "ButtonSendFile",
     ControlKind::button,
     false,
     {336, 129, 80, 24},
     anchorRight | anchorBottom,
     {},
     "Flash Firmware",
     "Asks for '*.hex' file with the firmware and transfers it to the opened device.",
     false},
}};

constexpr bool controlsInOrder() {
    for (std::size_t i = 0; i < kControls.size(); ++i)
        if (static_cast<std::size_t>(kControls[i].id) != i) return false;
    return true;
}
static_assert(controlsInOrder(), "kControls is indexed by Control");

constexpr const ControlDesign& controlDesign(Control id) {
    return kControls[static_cast<std::size_t>(id)];
}

// The Alt+key shortcuts where a caption allows one, each key once in the form: a button's key clicks it, a
// label's key moves the focus to the control after it. "Status" and the list's caption have none, as the control
// after each takes no focus.
struct AccessKey {
    Control control;
    char key;  // a letter of the caption, as written there
};
inline constexpr std::array<AccessKey, 7> kAccessKeys = {{
    {Control::Label3, 'D'},
    {Control::BttnOpen, 'O'},
    {Control::BttnClose, 'l'},
    {Control::BttnClearData, 'e'},
    {Control::Label2, 'C'},
    {Control::BttnSend, 'S'},
    {Control::ButtonSendFile, 'F'},
}};

// The control's caption with '&' before its access key (an '&' of its own doubled), as the toolkits mark them.
std::string markedCaption(Control id);

// Where an anchored control goes in a container that is `grown` larger than designed (negative when smaller): a
// control anchored on both opposite sides stretches (never below its minimum), one anchored on the far side only
// moves, one anchored on the near side only stays. `design` is the control's designed place with its real size.
Rect anchoredRect(Rect design, int anchors, Size minimum, Size grown);

// A designed length at `dpi` dots per inch (96: as designed), rounded to the nearest pixel.
constexpr int scaled(int length, int dpi) {
    return (length * dpi + 48) / 96;
}
constexpr Size scaled(Size size, int dpi) {
    return {scaled(size.width, dpi), scaled(size.height, dpi)};
}

// Where one control goes.
struct Placement {
    bool inPanel = false;             // whether it belongs to a panel (the last panel listed before it) or to the form
    Control panel = Control::Panel3;  // that panel, when inPanel
    Rect rect;                        // in its panel, or in the form's client area
    Rect inClient;                    // in the form's client area
    constexpr bool operator==(const Placement&) const = default;
};
using TextSizes = std::array<Size, kControlCount>;  // by Control
using Placements = std::array<Placement, kControlCount>;

// Every control's place in a client area of `client` pixels at `dpi` dots per inch: the designed places scaled to
// the dpi, each container's growth over its scaled designed size passed on to the controls anchored in it, and an
// auto-sized label (designed size 0 by 0) as large as `textSizes` says its caption needs at that dpi (the other
// entries are not read). Panels and the bevel get their places too, for a front end that paints them.
Placements placeControls(Size client, const TextSizes& textSizes, int dpi = 96);

}  // namespace burner
