/*
 * Derives a palette whose Active and Inactive selection colour is Palette::selectionColor of that
 * group's base and text colours, with selected text in the ordinary text colour. install() applies
 * it to an item view, and the Disabled group keeps the colours it had.
 */
#include "appearance/TableRowView.h"

#include "appearance/Palette.h"

#include <QAbstractItemView>
#include <QPalette>

namespace tarvex {

QPalette TableRowView::unemphasisedPalette(const QPalette &source)
{
    QPalette palette = source;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        // The cells keep their own text colour on the selection.
        const QColor text = source.color(group, QPalette::Text);
        palette.setColor(
            group, QPalette::Highlight, Palette::selectionColor(source.color(group, QPalette::Base), text));
        palette.setColor(group, QPalette::HighlightedText, text);
    }
    return palette;
}

void TableRowView::install(QAbstractItemView *view)
{
    if (view)
        view->setPalette(unemphasisedPalette(view->palette()));
}

} // namespace tarvex
