/*
 * Turns the designed form into pixel places for any client size and dpi, and marks captions for
 * their access keys. placeControls walks kControls in order, scales each designed rect by its
 * edges, sizes auto-sized labels from the caller's text sizes, and passes each control to
 * anchoredRect with its container's growth: the form's growth over its scaled designed client
 * area, or the growth of the last panel placed before it.
 */
#include "burnertool/core/FormLayout.h"

#include <algorithm>

namespace burner {

namespace {

// One axis: the start and length of a control for a container that grew by `delta`.
void place(int designStart, int designLength, bool nearSide, bool farSide, int delta, int minimum, int& start,
           int& length) {
    // Anchored on both sides, the length takes up the growth but never drops below the minimum:
    // 428 with delta -150 and minimum 300 gives 300, not 278. Anchored on the far side only, the
    // start moves by delta. Otherwise nothing changes.
    start = designStart;
    length = designLength;
    if (nearSide && farSide)
        length = std::max(designLength + delta, minimum);
    else if (farSide)
        start = designStart + delta;
}

// A designed place at `dpi`: its edges are scaled, so that controls that touch as designed still touch.
Rect scaledRect(Rect r, int dpi) {
    // Scaling both edges instead of the width makes two controls whose designed edges coincide
    // share the same pixel edge after rounding.
    const int x = scaled(r.x, dpi), y = scaled(r.y, dpi);
    return {x, y, scaled(r.x + r.width, dpi) - x, scaled(r.y + r.height, dpi) - y};
}

}  // namespace

Rect anchoredRect(Rect design, int anchors, Size minimum, Size grown) {
    Rect r;
    place(design.x, design.width, anchors & anchorLeft, anchors & anchorRight, grown.width, minimum.width, r.x,
          r.width);
    place(design.y, design.height, anchors & anchorTop, anchors & anchorBottom, grown.height, minimum.height, r.y,
          r.height);
    return r;
}

std::string markedCaption(Control id) {
    const std::string_view caption = controlDesign(id).caption;
    // A control without an entry in kAccessKeys keeps key 0, and no character of the shown
    // captions matches it.
    char key = 0;
    for (const AccessKey& a : kAccessKeys)
        if (a.control == id) key = a.key;
    std::string marked;
    for (char c : caption) {
        // A caption's own '&' is doubled, and the access key is marked: for Close with key 'l',
        // "Close" becomes "C&lose".
        if (c == '&') marked += '&';
        if (c == key) {
            marked += '&';
            key = 0;  // the first of its kind only
        }
        marked += c;
    }
    return marked;
}

Placements placeControls(Size client, const TextSizes& textSizes, int dpi) {
    // At 96 dpi the designed client area is 440 by 323 (448 by 350 less the 8 by 27 frame), so a
    // 540 by 323 client gives formGrown {100, 0}.
    const Size designedClient = scaled(clientSize(kForm.outer), dpi);
    const Size formGrown = {client.width - designedClient.width, client.height - designedClient.height};
    Placements placed;
    const Placement* panel = nullptr;  // the last panel listed so far
    Control panelId = Control::Panel3;
    Size panelGrown;
    for (const ControlDesign& item : kControls) {
        Rect design = scaledRect(item.design, dpi);
        if (item.design.width == 0 && item.design.height == 0) {
            const Size text = textSizes[static_cast<std::size_t>(item.id)];
            design.width = text.width;
            design.height = text.height;
        }
        Placement& p = placed[static_cast<std::size_t>(item.id)];
        // A control marked as not in the form but listed before any panel falls back to the form's
        // client area.
        p.inPanel = !item.inForm && panel;
        p.rect = anchoredRect(design, item.anchors, scaled(item.minimum, dpi), p.inPanel ? panelGrown : formGrown);
        p.inClient = p.rect;
        if (p.inPanel) {
            p.panel = panelId;
            p.inClient.x += panel->inClient.x;
            p.inClient.y += panel->inClient.y;
        }
        if (item.kind == ControlKind::panel) {
            panel = &p;
            panelId = item.id;
            // The growth is taken after anchoring, so a panel's minimum also limits its children:
            // Panel1 at 96 dpi in a client 60 pixels shorter than designed gets height max(104,
            // 120) = 120, and its children see -44 instead of -60.
            panelGrown = {p.rect.width - design.width, p.rect.height - design.height};
        }
    }
    return placed;
}

}  // namespace burner
