#include "inspector/DeviceTableView.h"

#include <QEvent>

namespace tarvex {

DeviceTableView::DeviceTableView(QWidget *parent)
    : QListView(parent)
{
}

QItemSelectionModel::SelectionFlags DeviceTableView::selectionCommand(const QModelIndex &index,
                                                                      const QEvent *event) const
{
    const QItemSelectionModel::SelectionFlags flags = QListView::selectionCommand(index, event);
    // Releases and drags repeat the press's command; only the press and the key make a pick.
    const bool pick = event && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress);
    if (pick && index.isValid() && (flags & QItemSelectionModel::Select) && shouldSelectRow
        && !shouldSelectRow(index.row()))
        return QItemSelectionModel::NoUpdate;
    return flags;
}

} // namespace tarvex
