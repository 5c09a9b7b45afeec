#include "inspector/TableRowView.h"

#include <QAbstractItemView>
#include <QPalette>

namespace tarvex {

QPalette TableRowView::unemphasisedPalette(const QPalette &source)
{
    QPalette palette = source;
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
        palette.setColor(QPalette::Active, role, source.color(QPalette::Inactive, role));
    }
    return palette;
}

void TableRowView::install(QAbstractItemView *view)
{
    if (view)
        view->setPalette(unemphasisedPalette(view->palette()));
}

} // namespace tarvex
