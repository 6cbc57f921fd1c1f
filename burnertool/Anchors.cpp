/*
 * Anchors keeps child widgets placed relative to a container whose size may differ from the design
 * size. It installs itself as the container's event filter, and each resize re-runs apply over
 * every registered child. add places the new child at once. The container is the QObject parent,
 * so Anchors is deleted with it.
 */
#include "burnertool/Anchors.h"

#include <QEvent>
#include <QWidget>

#include "burnertool/core/FormLayout.h"

namespace burner {

Anchors::Anchors(QWidget* container, QSize designSize)
    : QObject(container), container_(container), designSize_(designSize) {
    container->installEventFilter(this);
}

void Anchors::add(QWidget* child, QRect design, int sides, QSize minimum) {
    items_.push_back({child, design, sides, minimum});
    apply();
}

void Anchors::apply() {
    // The offsets are negative when the container is smaller than the design, e.g. a 400-wide
    // design in a 500-wide container gives dx 100.
    int dx = container_->width() - designSize_.width();
    int dy = container_->height() - designSize_.height();
    for (const Item& item : items_) {
        Rect r = anchoredRect({item.design.x(), item.design.y(), item.design.width(), item.design.height()}, item.sides,
                              {item.minimum.width(), item.minimum.height()}, {dx, dy});
        item.child->setGeometry(r.x, r.y, r.width, r.height);
    }
}

bool Anchors::eventFilter(QObject* watched, QEvent* event) {
    if (watched == container_ && event->type() == QEvent::Resize) apply();
    // Passing on the base result keeps the resize event from being consumed, so the container
    // still handles it.
    return QObject::eventFilter(watched, event);
}

}  // namespace burner
