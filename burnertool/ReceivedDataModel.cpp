#include "burnertool/ReceivedDataModel.h"

#include <QSize>

namespace burner {

ReceivedDataModel::ReceivedDataModel(ReceivedLines& lines, QObject* parent)
    : QAbstractListModel(parent), lines_(lines) {
    lines_.setListener(this);
}

ReceivedDataModel::~ReceivedDataModel() {
    lines_.setListener(nullptr);
}

int ReceivedDataModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant ReceivedDataModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole) {
        // A row is one line high: the line feed that follows a carriage return (kept at the start of the next line)
        // is not drawn, or it would push the rest of the line out of its row.
        QString text = QString::fromLatin1(lines_[static_cast<std::size_t>(index.row())]);
        text.remove(QLatin1Char('\n'));
        return text;
    }
    if (role == Qt::SizeHintRole) return QSize(0, kItemHeight);
    return {};
}

void ReceivedDataModel::aboutToAppend(std::size_t first, std::size_t count) {
    beginInsertRows({}, static_cast<int>(first), static_cast<int>(first + count - 1));
}

void ReceivedDataModel::appended() {
    endInsertRows();
}

void ReceivedDataModel::aboutToRemoveFront(std::size_t count) {
    beginRemoveRows({}, 0, static_cast<int>(count - 1));
}

void ReceivedDataModel::removedFront() {
    endRemoveRows();
}

void ReceivedDataModel::aboutToClear() {
    beginResetModel();
}

void ReceivedDataModel::cleared() {
    endResetModel();
}

}  // namespace burner
