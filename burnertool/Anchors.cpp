#include "burnertool/Anchors.h"

#include <QEvent>
#include <QWidget>
#include <algorithm>

namespace burner {

namespace {

// One axis: the start and length of a child for a container that grew by `delta` (negative when it shrank).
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

Anchors::Anchors(QWidget* container, QSize designSize)
    : QObject(container), container_(container), designSize_(designSize) {
    container->installEventFilter(this);
}

void Anchors::add(QWidget* child, QRect design, int sides, QSize minimum) {
    items_.push_back({child, design, sides, minimum});
    apply();
}

void Anchors::apply() {
    int dx = container_->width() - designSize_.width();
    int dy = container_->height() - designSize_.height();
    for (const Item& item : items_) {
        int x, y, w, h;
        place(item.design.x(), item.design.width(), item.sides & Left, item.sides & Right, dx, item.minimum.width(), x,
              w);
        place(item.design.y(), item.design.height(), item.sides & Top, item.sides & Bottom, dy, item.minimum.height(),
              y, h);
        item.child->setGeometry(x, y, w, h);
    }
}

bool Anchors::eventFilter(QObject* watched, QEvent* event) {
    if (watched == container_ && event->type() == QEvent::Resize) apply();
    return QObject::eventFilter(watched, event);
}

}  // namespace burner
