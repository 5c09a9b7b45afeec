#pragma once

#include <QFont>
#include <QPushButton>
#include <QRectF>

namespace tarvex {

// A push button drawn clipped to corners of radius 4, filled navy while checked, with its title centred
// and shrunk in half-point steps until it fits between the side insets. A pressed button looks the same
// as a released one.
class ButtonCell : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(double topInset READ topInset WRITE setTopInset)
    Q_PROPERTY(double sideInset READ sideInset WRITE setSideInset)

public:
    static constexpr double buttonCornerRadius = 4.0;
    // Shrinking stops here for a title that fits at no size.
    static constexpr double minimumFontSize = 4.0;
    // The least contrast of a disabled title on the fill of a checked button.
    static constexpr double disabledOnTitleContrast = 3.0;

    explicit ButtonCell(QWidget *parent = nullptr);
    explicit ButtonCell(const QString &title, QWidget *parent = nullptr);

    double topInset() const;
    void setTopInset(double inset);
    double sideInset() const;
    void setSideInset(double inset);

    struct TitleLayout
    {
        QFont font;
        QRectF rect; // the frame's width and the title's height, placed so that the title is centred
    };
    // Where and in which font the title goes in a cell of the given frame. The font's size is read and
    // shrunk in the font's own unit (points).
    static TitleLayout layoutTitle(
        const QString &title, const QFont &font, const QRectF &frame, double sideInset, double topInset);

    QColor titleColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_topInset = 0.0;
    double m_sideInset = 4.0;
};

} // namespace tarvex
