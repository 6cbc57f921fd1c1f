// Keeps child widgets at their designed places when their container is resized, the way anchored controls do
// (burner::anchoredRect).
#pragma once

#include <QObject>
#include <QRect>
#include <QSize>
#include <QVector>

class QWidget;

namespace burner {

class Anchors : public QObject {
    Q_OBJECT
public:
    // `designSize` is the container's size that the children's designed places refer to.
    Anchors(QWidget* container, QSize designSize);

    // Places `child` at `design` and keeps it anchored on `sides` (burner::Anchor); it never gets smaller than
    // `minimum`.
    void add(QWidget* child, QRect design, int sides, QSize minimum = {});

    // Places every child for the container's current size.
    void apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Item {
        QWidget* child;
        QRect design;
        int sides;
        QSize minimum;
    };
    QWidget* container_;
    QSize designSize_;
    QVector<Item> items_;
};

}  // namespace burner
