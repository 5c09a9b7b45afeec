#include "inspector/detail/PlaceholderImageView.h"

#include <QPainter>
#include <QStyle>

namespace tarvex {

PlaceholderImageView::PlaceholderImageView(QWidget *parent)
    : QLabel(parent)
{ }

void PlaceholderImageView::setImage(const QIcon &image)
{
    m_image = image;
    updateGeometry();
    update();
}

QSize PlaceholderImageView::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return QSize(imageSide, imageSide).grownBy(margins);
}

QSize PlaceholderImageView::minimumSizeHint() const
{
    return sizeHint();
}

void PlaceholderImageView::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    const QRect area = QStyle::alignedRect(layoutDirection(), alignment(), QSize(imageSide, imageSide), contentsRect());
    // The icon renders its source for the painter's device pixel ratio, not a bitmap made for one scale.
    m_image.paint(&painter, area);
}

} // namespace tarvex
