/*
 * Paints the device button's content: with a device, a status pill at the right and the bundle and
 * device names centred; without one, a waiting message. The static helpers derive texts and frames
 * from the cell size alone, and drawInteriorWithFrame puts them together, so the geometry can be
 * checked apart from painting. The pill's online state is read from the shared Data store each
 * time it is drawn.
 */
#include "inspector/window/StatusButtonCell.h"

#include "appearance/Fonts.h"
#include "appearance/Palette.h"
#include "capture/Data.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tarvex {

StatusButtonCell::Pill StatusButtonCell::pillForDevice(const DevicePtr &device)
{
    // A null device reads "OFFLINE".
    if (device && Data::sharedInstance().hasRecentlyConnectedForDevice(device))
        return {QStringLiteral("ONLINE"), Palette::tarvex_greenColor()};
    return {QStringLiteral("OFFLINE"), Palette::tarvex_redColor()};
}

StyledText StatusButtonCell::deviceText(const DevicePtr &device)
{
    StyledText text;
    // A null device gives empty names around the " - " separator.
    text.append(device ? device->bundleName() : QString(), Fonts::tarvex_mediumFontOfSize(13.0));
    text.append(QStringLiteral(" - "));
    text.append(device ? device->name() : QString(), Fonts::tarvex_standardFontOfSize(13.0));
    text.setTruncatesTail(true);
    return text;
}

StyledText StatusButtonCell::waitingText()
{
    StyledText text(QStringLiteral("Waiting for devices..."), Fonts::tarvex_standardFontOfSize(13.0));
    text.setTruncatesTail(true);
    return text;
}

StyledText StatusButtonCell::pillText(const QString &text, const QColor &color)
{
    return StyledText(text, Fonts::tarvex_lightFontOfSize(11.0), color);
}

QRectF StatusButtonCell::pillFrame(const QSizeF &cell)
{
    // 50 wide, 5 from the right edge, 6 in from top and bottom: a 420x30 cell gives (365, 6, 50,
    // 18).
    return {cell.width() - 50.0 - 5.0, 6.0, 50.0, cell.height() - 12.0};
}

QRectF StatusButtonCell::deviceTextFrame(const QSizeF &cell)
{
    // 60 clear on each side keeps centred names off the pill, and the bottom 5 are left out: a
    // 420x30 cell gives (60, 0, 300, 25).
    return {60.0, 0.0, cell.width() - 120.0, cell.height() - 5.0};
}

QRectF StatusButtonCell::waitingTextFrame(const QSizeF &cell)
{
    return {10.0, 0.0, cell.width() - 20.0, cell.height() - 5.0};
}

QRectF StatusButtonCell::centeredTextRect(const QSizeF &text, const QRectF &frame, double offset)
{
    // For a 200x16 text in (60, 0, 300, 25) with offset 0.5: x = 60 + 50 = 110, y = 0 + 4.5 + 0.5
    // = 5, width 200.
    const double x = frame.x() + (frame.width() - text.width()) * 0.5;
    const double y = frame.y() + (frame.height() - text.height()) * 0.5 + offset;
    return {x, y, std::min(text.width(), frame.width()), text.height()};
}

QRectF StatusButtonCell::pillTextRect(const QSizeF &text, const QRectF &frame, double offset)
{
    const double y = frame.y() + (frame.height() - text.height()) * 0.5 + offset;
    const double x = frame.x() + (frame.width() - text.width()) * 0.5;
    // The width is the pill's, not the text's, so the label is laid out across the whole pill.
    return {x, y, frame.width(), text.height()};
}

void StatusButtonCell::drawInteriorWithFrame(
    QPainter *painter, const QRectF &cellFrame, const QColor &textColor, const QColor &surface) const
{
    const QSizeF size = cellFrame.size();
    if (m_device) {
        const Pill pill = pillForDevice(m_device);
        // The -1.5 offset lifts the pill's label; readableColor swaps a pill colour that would not
        // read on the bevel colour.
        drawPillWithText(painter, pill.text, pillFrame(size), Palette::readableColor(pill.color, surface), -1.5);
        drawTextCentered(painter, deviceText(m_device), deviceTextFrame(size), 0.5, textColor);
    } else {
        drawTextCentered(painter, waitingText(), waitingTextFrame(size), 0.5, textColor);
    }
}

double StatusButtonCell::drawTextCentered(
    QPainter *painter, const StyledText &text, const QRectF &frame, double offset, const QColor &defaultColor) const
{
    const QRectF rect = centeredTextRect(text.size(), frame, offset);
    text.draw(painter, rect, defaultColor);
    // The width actually used, never more than the frame's.
    return rect.width();
}

void StatusButtonCell::drawPillWithText(
    QPainter *painter, const QString &text, const QRectF &frame, const QColor &color, double offset) const
{
    const StyledText label = pillText(text, color);
    // Label and outline share one colour.
    label.draw(painter, pillTextRect(label.size(), frame, offset), color);

    // save and restore keep the clip, pen, brush and antialiasing from reaching whatever the
    // caller paints next.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(frame, pillCornerRadius, pillCornerRadius);
    // Clipped to its own inside, a 2-point stroke shows as a 1-point line along the inner edge.
    painter->setClipPath(path, Qt::IntersectClip);
    painter->setPen(QPen(color, 2.0));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(path);
    painter->restore();
}

} // namespace tarvex
