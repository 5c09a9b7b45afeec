#pragma once

#include "appearance/StyledText.h"
#include "capture/Records.h"

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace tarvex {

// Draws the device button's content: the app and device names centred, and the "ONLINE" / "OFFLINE"
// pill at the right; "Waiting for devices..." while no device is set. Positions are measured from the
// control's origin, whatever the frame's origin.
class StatusButtonCell
{
public:
    static constexpr double pillCornerRadius = 4.0;

    struct Pill
    {
        QString text;
        QColor color;
    };

    DevicePtr device() const { return m_device; }
    void setDevice(const DevicePtr &device) { m_device = device; }

    // Draws on a bezel of the `surface` colour: a pill colour that would not read on it is drawn in its
    // readable counterpart.
    void drawInteriorWithFrame(QPainter *painter, const QRectF &cellFrame, const QColor &textColor,
        const QColor &surface = QColor(Qt::white)) const;
    double drawTextCentered(QPainter *painter, const StyledText &text, const QRectF &frame, double offset = 0,
        const QColor &defaultColor = Qt::black) const;
    void drawPillWithText(
        QPainter *painter, const QString &text, const QRectF &frame, const QColor &color, double offset = 0) const;

    // What the pill reads for a device right now (the store's online rule).
    static Pill pillForDevice(const DevicePtr &device);
    static StyledText deviceText(const DevicePtr &device);
    static StyledText waitingText();
    static StyledText pillText(const QString &text, const QColor &color);

    // The geometry, for a cell of the given size.
    static QRectF pillFrame(const QSizeF &cell);
    static QRectF deviceTextFrame(const QSizeF &cell);
    static QRectF waitingTextFrame(const QSizeF &cell);
    // Where a text of natural size `text` is drawn when centred in `frame` and moved down by `offset`.
    static QRectF centeredTextRect(const QSizeF &text, const QRectF &frame, double offset);
    // Where the pill's text is drawn: centred, at the pill's full width and the text's height.
    static QRectF pillTextRect(const QSizeF &text, const QRectF &frame, double offset);

private:
    DevicePtr m_device;
};

} // namespace tarvex
