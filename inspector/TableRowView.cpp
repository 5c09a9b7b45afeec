#include "inspector/TableRowView.h"

#include "inspector/appearance/Palette.h"

#include <QAbstractItemView>
#include <QPalette>

namespace tarvex {

QPalette TableRowView::unemphasisedPalette(const QPalette &source)
{
    QPalette palette = source;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        // A quiet tint of the text colour over the base, with the cells' own text colour on it: light
        // grey under a light palette, dark grey under a dark one, never the style's accent colour.
        const QColor base = source.color(group, QPalette::Base);
        const QColor text = source.color(group, QPalette::Text);
        palette.setColor(group, QPalette::Highlight, Palette::mix(base, text, 0.14f));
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
