#include "inspector/TableRowView.h"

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
        constexpr float tint = 0.14f;
        const QColor selection = QColor::fromRgbF(base.redF() + (text.redF() - base.redF()) * tint,
            base.greenF() + (text.greenF() - base.greenF()) * tint, base.blueF() + (text.blueF() - base.blueF()) * tint);
        palette.setColor(group, QPalette::Highlight, selection);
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
