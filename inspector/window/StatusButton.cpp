/*
 * Push button whose face is the style's bevel with a StatusButtonCell's content painted over it. A
 * one-second timer repaints it, so the online pill catches up with the store with no notification.
 */
#include "inspector/window/StatusButton.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace tarvex {

StatusButton::StatusButton(QWidget *parent)
    : QPushButton(parent)
    , m_updateTimer(new QTimer(this))
{
    m_updateTimer->setInterval(1000);
    // qOverload picks QWidget's no-argument update() among its overloads.
    connect(m_updateTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_updateTimer->start();
}

void StatusButton::setDevice(const DevicePtr &device)
{
    m_device = device;
    m_cell.setDevice(device);
    update();
}

QSize StatusButton::sizeHint() const
{
    return {420, 30};
}

void StatusButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // With text and icon cleared the style draws only the bevel; the cell draws everything inside
    // it.
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    // Styles draw the bevel lighter than the Button colour (Fusion by about a third on a dark palette).
    const QColor bevel = palette().color(QPalette::Button).lighter(140);
    m_cell.drawInteriorWithFrame(&painter, QRectF(rect()), palette().color(QPalette::ButtonText), bevel);
}

} // namespace tarvex
