#pragma once

#include <QListView>

#include <functional>

namespace tarvex {

// A list whose every row pick by mouse press or key asks shouldSelectRow first, the same row again
// included; a false answer leaves the selection as it was.
class DeviceTableView : public QListView
{
    Q_OBJECT

public:
    explicit DeviceTableView(QWidget *parent = nullptr);

    std::function<bool(int row)> shouldSelectRow;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index, const QEvent *event) const override;
};

} // namespace tarvex
