// The "Device response" list as a Qt list model over the core's received lines, so that the list view only
// lays out and paints the rows it shows (tens of thousands of lines stay quick). Every row is 14 pixels high.
#pragma once

#include <QAbstractListModel>

#include "burnertool/core/ReceivedLines.h"

namespace burner {

inline constexpr int kItemHeight = 14;

class ReceivedDataModel : public QAbstractListModel, private ReceivedLines::Listener {
    Q_OBJECT
public:
    explicit ReceivedDataModel(ReceivedLines& lines, QObject* parent = nullptr);
    ~ReceivedDataModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    void aboutToAppend(std::size_t first, std::size_t count) override;
    void appended() override;
    void aboutToRemoveFront(std::size_t count) override;
    void removedFront() override;
    void aboutToClear() override;
    void cleared() override;

    ReceivedLines& lines_;
};

}  // namespace burner
