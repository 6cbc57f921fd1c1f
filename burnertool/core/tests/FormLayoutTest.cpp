#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "burnertool/core/FormLayout.h"

namespace burner {

// How gtest shows a place that differs.
void PrintTo(const Rect& r, std::ostream* os) {
    *os << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

namespace {

// The sizes the labels' captions need; every other entry is nonsense the placement must not read.
TextSizes textSizes() {
    TextSizes sizes;
    sizes.fill({999, 999});
    sizes[static_cast<std::size_t>(Control::Label3)] = {62, 13};
    sizes[static_cast<std::size_t>(Control::Label12)] = {31, 13};
    sizes[static_cast<std::size_t>(Control::Label1)] = {150, 13};
    sizes[static_cast<std::size_t>(Control::Label2)] = {47, 13};
    return sizes;
}

TEST(FormLayoutTest, EachControlBelongsToTheLastPanelBeforeIt) {
    EXPECT_EQ(clientSize(kForm.outer), (Size{440, 323}));
    EXPECT_EQ(clientSize(kForm.minimumOuter), (Size{312, 323}));
    const Placements placed = placeControls(clientSize(kForm.outer), textSizes());
    std::string panels;
    for (const ControlDesign& item : kControls) {
        const Placement& p = placed[static_cast<std::size_t>(item.id)];
        panels += std::string(item.name) + ":" + (p.inPanel ? std::string(controlDesign(p.panel).name) : "form") + " ";
    }
    EXPECT_EQ(panels,
              "Panel3:form Label3:Panel3 ComboDeviceName:Panel3 BttnOpen:Panel3 BttnClose:Panel3 Label12:Panel3 "
              "Bevel1:Panel3 LabelStatus:Panel3 Panel1:form Label1:Panel1 BttnClearData:Panel1 ReceivedData:Panel1 "
              "Label2:Panel1 EditCommand:Panel1 BttnSend:Panel1 ButtonSendFile:Panel1 ");
}

// Each control's place in its panel and in the client area, for client areas as designed, larger, at the minimum,
// below every panel's minimum, and at 150 % (144 dpi).
TEST(FormLayoutTest, PlacesForClientSizes) {
    struct Case {
        Size client;
        int dpi;
        Control control;
        Rect rect, inClient;
    };
    const Case cases[] = {
        // As designed: the designed places; auto-sized labels as large as their captions.
        {{440, 323}, 96, Control::Panel3, {8, 9, 428, 137}, {8, 9, 428, 137}},
        {{440, 323}, 96, Control::BttnClose, {379, 24, 41, 25}, {387, 33, 41, 25}},
        {{440, 323}, 96, Control::Label3, {8, 12, 62, 13}, {16, 21, 62, 13}},
        {{440, 323}, 96, Control::ReceivedData, {8, 24, 408, 84}, {15, 176, 408, 84}},
        {{440, 323}, 96, Control::Label2, {8, 113, 47, 13}, {15, 265, 47, 13}},
        {{440, 323}, 96, Control::ButtonSendFile, {336, 129, 80, 24}, {343, 281, 80, 24}},
        // 200 wider and 100 taller: the upper panel grows across only, the lower one both ways.
        {{640, 423}, 96, Control::Panel3, {8, 9, 628, 137}, {8, 9, 628, 137}},
        {{640, 423}, 96, Control::ComboDeviceName, {8, 28, 521, 21}, {16, 37, 521, 21}},
        {{640, 423}, 96, Control::BttnClose, {579, 24, 41, 25}, {587, 33, 41, 25}},
        {{640, 423}, 96, Control::LabelStatus, {16, 80, 596, 41}, {24, 89, 596, 41}},
        {{640, 423}, 96, Control::Panel1, {7, 152, 628, 264}, {7, 152, 628, 264}},
        {{640, 423}, 96, Control::ReceivedData, {8, 24, 608, 184}, {15, 176, 608, 184}},
        {{640, 423}, 96, Control::Label2, {8, 213, 47, 13}, {15, 365, 47, 13}},
        {{640, 423}, 96, Control::ButtonSendFile, {536, 229, 80, 24}, {543, 381, 80, 24}},
        // The window's minimum: both panels at their minimum width.
        {{312, 323}, 96, Control::Panel3, {8, 9, 300, 137}, {8, 9, 300, 137}},
        {{312, 323}, 96, Control::BttnClose, {251, 24, 41, 25}, {259, 33, 41, 25}},
        {{312, 323}, 96, Control::ReceivedData, {8, 24, 280, 84}, {15, 176, 280, 84}},
        // Smaller than any panel's minimum: a panel at its minimum passes on its own shrinking, not the form's.
        {{200, 200}, 96, Control::Panel1, {7, 152, 300, 120}, {7, 152, 300, 120}},
        {{200, 200}, 96, Control::ButtonSendFile, {208, 85, 80, 24}, {215, 237, 80, 24}},
        {{200, 200}, 96, Control::ReceivedData, {8, 24, 280, 40}, {15, 176, 280, 40}},
        // 150 %: edges scaled and rounded (controls that touch still touch), captions at their measured size.
        {{660, 485}, 144, Control::Panel3, {12, 14, 642, 205}, {12, 14, 642, 205}},
        {{660, 485}, 144, Control::BttnClose, {569, 36, 61, 38}, {581, 50, 61, 38}},
        {{660, 485}, 144, Control::Label2, {12, 170, 47, 13}, {23, 398, 47, 13}},
        {{660, 485}, 144, Control::ButtonSendFile, {504, 194, 120, 36}, {515, 422, 120, 36}},
        {{760, 535}, 144, Control::Panel1, {11, 228, 742, 296}, {11, 228, 742, 296}},
        {{760, 535}, 144, Control::ButtonSendFile, {604, 244, 120, 36}, {615, 472, 120, 36}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(controlDesign(c.control).name) + " in " + std::to_string(c.client.width) + "x" +
                     std::to_string(c.client.height) + " at " + std::to_string(c.dpi) + " dpi");
        const Placement p = placeControls(c.client, textSizes(), c.dpi)[static_cast<std::size_t>(c.control)];
        EXPECT_EQ(p.rect, c.rect);
        EXPECT_EQ(p.inClient, c.inClient);
    }
}

TEST(FormLayoutTest, AnchoredControlsFollowTheirContainer) {
    struct Case {
        Control control;
        Size grown;
        Rect expected;
    };
    const Case cases[] = {
        {Control::ComboDeviceName, {200, 100}, {8, 28, 521, 21}},  // left, top, right: stretches across
        {Control::BttnOpen, {200, 100}, {539, 24, 41, 25}},        // top, right: moves right
        {Control::ReceivedData, {200, 100}, {8, 24, 608, 184}},    // all sides: stretches both ways
        {Control::BttnSend, {200, 100}, {486, 229, 41, 24}},       // right, bottom: moves both ways
        {Control::Label2, {200, 100}, {8, 213, 0, 0}},             // left, bottom: moves down
        {Control::Panel3, {-128, 0}, {8, 9, 300, 137}},            // not below its minimum
        {Control::Panel1, {-128, -100}, {7, 152, 300, 120}},
        {Control::ReceivedData, {-128, 0}, {8, 24, 280, 84}},
    };
    for (const Case& c : cases) {
        const ControlDesign& item = controlDesign(c.control);
        SCOPED_TRACE(std::string(item.name));
        EXPECT_EQ(anchoredRect(item.design, item.anchors, item.minimum, c.grown), c.expected);
    }
}

// Alt+key: each key once in the form, marked in its caption; a label's key leads to the control after it, which
// must take the focus.
TEST(FormLayoutTest, AccessKeys) {
    std::string marked;
    for (const ControlDesign& item : kControls) marked += markedCaption(item.id) + "|";
    EXPECT_EQ(marked,
              "|&Device name:||&Open|C&lose|Status||Status||Device response (Read buffer]|Cl&ear||&Command||&Send|"
              "&Flash Firmware|");
    std::set<char> keys;
    for (const AccessKey& a : kAccessKeys) {
        SCOPED_TRACE(std::string(controlDesign(a.control).name));
        EXPECT_TRUE(keys.insert(static_cast<char>(std::toupper(static_cast<unsigned char>(a.key)))).second);
        if (controlDesign(a.control).kind != ControlKind::label) continue;
        const ControlKind next = kControls[static_cast<std::size_t>(a.control) + 1].kind;
        EXPECT_TRUE(next == ControlKind::comboBox || next == ControlKind::edit);
    }
}

}  // namespace
}  // namespace burner
