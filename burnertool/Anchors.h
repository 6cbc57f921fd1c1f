// Keeps child widgets at their designed places when their container is resized, the way anchored controls do:
// a child anchored on both opposite sides stretches with the container, one anchored on the far side only moves
// with it, one anchored on the near side only stays.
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
    enum Side { Left = 1, Top = 2, Right = 4, Bottom = 8, All = 15 };

    // `designSize` is the container's size that the children's designed places refer to.
    Anchors(QWidget* container, QSize designSize);

    // Places `child` at `design` and keeps it anchored on `sides`; it never gets smaller than `minimum`.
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
