#pragma once

#include <QListView>

#include <functional>

namespace tarvex {

// A list whose every row pick by mouse press or key asks shouldSelectRow first, the same row again
// included; a false answer leaves the selection as it was. From the keyboard, Return picks the row that
// has the focus, and while nothing is selected Down picks the first row and Up the last.
class DeviceTableView : public QListView
{
    Q_OBJECT

public:
    explicit DeviceTableView(QWidget *parent = nullptr);

    std::function<bool(int row)> shouldSelectRow;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index, const QEvent *event) const override;
};

} // namespace tarvex
