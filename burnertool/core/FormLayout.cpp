#include "burnertool/core/FormLayout.h"

#include <algorithm>

namespace burner {

namespace {

// One axis: the start and length of a control for a container that grew by `delta`.
void place(int designStart, int designLength, bool nearSide, bool farSide, int delta, int minimum, int& start,
           int& length) {
    start = designStart;
    length = designLength;
    if (nearSide && farSide)
        length = std::max(designLength + delta, minimum);
    else if (farSide)
        start = designStart + delta;
}

}  // namespace

Size containerSize(const ControlDesign& item) {
    if (item.inForm) return clientSize(kForm.outer);
    const ControlDesign* panel = nullptr;
    for (const ControlDesign& c : kControls) {
        if (c.id == item.id) break;
        if (c.kind == ControlKind::panel) panel = &c;
    }
    return panel ? Size{panel->design.width, panel->design.height} : clientSize(kForm.outer);
}

Rect anchoredRect(Rect design, int anchors, Size minimum, Size grown) {
    Rect r;
    place(design.x, design.width, anchors & anchorLeft, anchors & anchorRight, grown.width, minimum.width, r.x,
          r.width);
    place(design.y, design.height, anchors & anchorTop, anchors & anchorBottom, grown.height, minimum.height, r.y,
          r.height);
    return r;
}

}  // namespace burner
