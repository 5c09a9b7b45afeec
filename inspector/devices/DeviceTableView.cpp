#include "inspector/devices/DeviceTableView.h"

#include <QKeyEvent>

namespace tarvex {

DeviceTableView::DeviceTableView(QWidget *parent)
    : QListView(parent)
{ }

void DeviceTableView::keyPressEvent(QKeyEvent *event)
{
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    const bool nothingSelected = !selectionModel() || !selectionModel()->hasSelection();
    QModelIndex target;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        target = currentIndex();
        break;
    case Qt::Key_Down:
        // The focus starts on the first row without selecting it; the first Down must not skip it.
        if (nothingSelected && rows > 0)
            target = model()->index(0, 0, rootIndex());
        break;
    case Qt::Key_Up:
        if (nothingSelected && rows > 0)
            target = model()->index(rows - 1, 0, rootIndex());
        break;
    default:
        break;
    }
    if (!target.isValid() || !selectionModel() || event->modifiers() & ~Qt::KeypadModifier) {
        QListView::keyPressEvent(event);
        return;
    }
    const QItemSelectionModel::SelectionFlags flags = selectionCommand(target, event);
    if (flags != QItemSelectionModel::NoUpdate)
        selectionModel()->setCurrentIndex(target, flags);
    event->accept();
}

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
