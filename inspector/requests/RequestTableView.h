#pragma once

#include <QAbstractItemView>
#include <QTimer>

namespace tarvex {

// The request list's table: one column of rows of one height, laid out by arithmetic, so that a row
// inserted into a list of a million costs what it costs in a list of ten. Only the rows on screen are
// painted. Type-to-find is off: the list's keys are its own.
class RequestTableView : public QAbstractItemView
{
    Q_OBJECT

public:
    explicit RequestTableView(QWidget *parent = nullptr);

    // The frame drawn along the list's edge while it has the keyboard focus.
    static constexpr int focusFrameWidth = 2;

    int rowHeight() const { return m_rowHeight; }
    void setRowHeight(int height);

    void setModel(QAbstractItemModel *model) override;
    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void keyboardSearch(const QString &search) override;
    void reset() override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void updateGeometries() override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;

private:
    int rowCount() const;
    int rowAtContentY(qint64 y) const;
    void paintFocusFrame(QPainter &painter) const;
    // Row count changes reach the scroll bar and the screen once a frame; settle() applies them now.
    void rowsChanged();
    void settle();

    int m_rowHeight = 50;
    // While requests stream in, the scroll bar and the rows are updated at most once a frame rather
    // than once a batch.
    QTimer m_repaint;
};

} // namespace tarvex
