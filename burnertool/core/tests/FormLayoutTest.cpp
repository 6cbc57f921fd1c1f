#include <gtest/gtest.h>

#include "burnertool/core/FormLayout.h"

namespace burner {

// How gtest shows a place that differs.
void PrintTo(const Rect& r, std::ostream* os) {
    *os << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

namespace {

TEST(FormLayoutTest, ControlsArePlacedInTheirContainers) {
    EXPECT_EQ(clientSize(kForm.outer), (Size{440, 323}));
    EXPECT_EQ(clientSize(kForm.minimumOuter), (Size{312, 323}));
    EXPECT_EQ(containerSize(controlDesign(Control::Panel3)), (Size{440, 323}));
    EXPECT_EQ(containerSize(controlDesign(Control::BttnClose)), (Size{428, 137}));
    EXPECT_EQ(containerSize(controlDesign(Control::Panel1)), (Size{440, 323}));
    EXPECT_EQ(containerSize(controlDesign(Control::ButtonSendFile)), (Size{428, 164}));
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

}  // namespace
}  // namespace burner
