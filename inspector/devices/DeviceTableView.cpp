#include "inspector/devices/DeviceTableView.h"

#include <QEvent>

namespace tarvex {

DeviceTableView::DeviceTableView(QWidget *parent)
    : QListView(parent)
{ }

QItemSelectionModel::SelectionFlags DeviceTableView::selectionCommand(
    const QModelIndex &index, const QEvent *event) const
{
    const QItemSelectionModel::SelectionFlags flags = QListView::selectionCommand(index, event);
    // Drags repeat the press's command and make no pick. A press on the row that is already selected
    // selects nothing; Qt selects it again at the release, which is then the pick.
    const bool pick = event
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease
            || event->type() == QEvent::KeyPress);
    if (pick && index.isValid() && (flags & QItemSelectionModel::Select) && shouldSelectRow
        && !shouldSelectRow(index.row()))
        return QItemSelectionModel::NoUpdate;
    return flags;
}

} // namespace tarvex
