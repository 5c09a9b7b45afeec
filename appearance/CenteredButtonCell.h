#pragma once

#include <QPushButton>
#include <QRectF>

class QPainter;

namespace tarvex {

// A push button whose platform bezel is drawn as usual and whose interior is only its title, in the
// button's font and text colour, centred horizontally in a box 5 points shorter than the button and half
// a point below that box's centre. The icon is never drawn.
class CenteredButtonCell : public QPushButton
{
    Q_OBJECT

public:
    static constexpr double heightReduction = 5.0;
    static constexpr double verticalOffset = 0.5;

    using QPushButton::QPushButton;

    // The rectangle the text of the given one-line size is drawn in within frame, moved by offset; its
    // width is the drawn width (never more than the frame's).
    static QRectF centeredTextRect(const QSizeF &textSize, const QRectF &frame, double offset);
    // Draws text centred in frame and answers the drawn width.
    static double drawTextCentered(QPainter &painter, const QString &text, const QRectF &frame, double offset);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tarvex
