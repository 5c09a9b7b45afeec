/*
 * Paints a QPushButton by hand. The path is clipped to a rounded rectangle, the style draws only
 * the bevel with no text, icon, sunken or on state, and a navy fill is laid over it while checked.
 * The title is drawn last, in the font and rectangle from layoutTitle and the colour from
 * titleColor. The inset setters repaint so that the next paint picks up the new value.
 */
#include "appearance/ButtonCell.h"

#include "appearance/Palette.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

namespace tarvex {

ButtonCell::ButtonCell(QWidget *parent)
    : QPushButton(parent)
{ }

ButtonCell::ButtonCell(const QString &title, QWidget *parent)
    : QPushButton(title, parent)
{ }

double ButtonCell::topInset() const
{
    return m_topInset;
}

void ButtonCell::setTopInset(double inset)
{
    m_topInset = inset;
    update();
}

double ButtonCell::sideInset() const
{
    return m_sideInset;
}

void ButtonCell::setSideInset(double inset)
{
    m_sideInset = inset;
    update();
}

ButtonCell::TitleLayout ButtonCell::layoutTitle(
    const QString &title, const QFont &font, const QRectF &frame, double sideInset, double topInset)
{
    TitleLayout layout {font, {}};
    // pointSizeF() is -1 for a font sized in pixels; QFontInfo then gives the resolved point size.
    double size = font.pointSizeF() > 0 ? font.pointSizeF() : QFontInfo(font).pointSizeF();
    auto width = [&] { return QFontMetricsF(layout.font).horizontalAdvance(title); };
    // A 13-point title 120 wide in a 100-wide frame with side inset 4 must come down to 92: the
    // size drops by 0.5 each pass until it fits or the next step would fall under 4.0.
    while (width() + 2.0 * sideInset > frame.width() && size - 0.5 >= minimumFontSize) {
        size -= 0.5;
        layout.font.setPointSizeF(size);
    }
    const QFontMetricsF metrics(layout.font);
    const double tw = metrics.horizontalAdvance(title);
    const double th = metrics.height();
    // x is centred on the title's own width, so a title still too wide starts left of the frame;
    // topInset moves it down.
    layout.rect = QRectF(
        frame.x() + (frame.width() - tw) * 0.5, frame.y() + (frame.height() - th) * 0.5 + topInset, frame.width(), th);
    return layout;
}

QColor ButtonCell::titleColor() const
{
    if (!isEnabled()) {
        const QColor gray = QColor::fromRgbF(0.5, 0.5, 0.5);
        if (!isChecked())
            return gray;
        // The plain gray all but vanishes into the navy fill: a lighter gray, the first that reads on
        // the fill, still tells a disabled title from the white of an enabled one.
        const QColor fill = Palette::tarvex_navyColor();
        // Tries 5%, 10%, and so on up to 100% toward white, and keeps the first that reaches the
        // contrast of 3.0 against the navy fill.
        for (int step = 1; step <= 20; ++step) {
            const QColor lighter = Palette::mix(gray, Qt::white, float(step) / 20.0f);
            if (Palette::contrastRatio(lighter, fill) >= disabledOnTitleContrast)
                return lighter;
        }
        return Qt::white;
    }
    // An enabled checked title is white on navy; an unchecked one takes the palette's button text.
    if (isChecked())
        return Qt::white;
    return palette().color(QPalette::ButtonText);
}

void ButtonCell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = rect();
    QPainterPath path;
    path.addRoundedRect(frame, buttonCornerRadius, buttonCornerRadius);
    painter.setClipPath(path);
    if (!isFlat()) {
        QStyleOptionButton option;
        initStyleOption(&option);
        // With Sunken and On removed, the bevel of a pressed or checked button matches a plain
        // one; the checked look comes only from the navy fill.
        option.state &= ~(QStyle::State_Sunken | QStyle::State_On);
        option.text.clear();
        option.icon = QIcon();
        style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
    }
    // The fill goes over the style's bezel: styles such as Fusion paint an opaque gradient there.
    if (isChecked())
        painter.fillPath(path, Palette::tarvex_navyColor());
    const TitleLayout layout = layoutTitle(text(), font(), frame, m_sideInset, m_topInset);
    painter.setFont(layout.font);
    painter.setPen(titleColor());
    // The rectangle is already centred, so the text is aligned to its top-left corner.
    painter.drawText(layout.rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text());
}

} // namespace tarvex
