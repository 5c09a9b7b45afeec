/*
 * Tests for the button cell helpers. ButtonCell::layoutTitle shrinks a title's font in half-point
 * steps until it fits between side insets, then centres it and shifts it by a top inset. The file
 * also checks ButtonCell's title colour in each checked and enabled state and its rounded checked
 * fill, plus CenteredButtonCell's static centring and drawing helpers. Layout tests measure with
 * QFontMetricsF on the same font the code uses, so expected values are computed rather than fixed.
 * Rendering tests draw into transparent ARGB images and probe single pixels.
 */
#include "appearance/ButtonCell.h"
#include "appearance/CenteredButtonCell.h"
#include "appearance/Palette.h"
#include "tests/support/TestMain.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

using namespace tarvex;

class TestButtonCells : public QObject
{
    Q_OBJECT

private slots:
    void titleShrinksToFit_data();
    void titleShrinksToFit();
    void titleIsCentredAndMovedByTopInset();
    void stateColours();
    void checkedFillIsClippedToRoundCorners();
    void centeredTextRect_data();
    void centeredTextRect();
    void centeredDrawAnswersDrawnWidth();
};

namespace {
// Every test uses this 13-point font, and all expectations are measured on the resolved font, so
// results do not depend on which family the system actually supplies.
QFont baseFont()
{
    QFont font(QStringLiteral("Inter"));
    font.setPointSizeF(13.0);
    return font;
}
} // namespace

void TestButtonCells::titleShrinksToFit_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<double>("spare"); // frame width minus the title's width at 13 points
    QTest::addColumn<bool>("keepsSize");
    // A spare of 8 equals the 4-point inset on both sides, so this row is the boundary: fitting
    // exactly keeps 13 points, while the spare of 7 in a later row forces a shrink.
    QTest::newRow("exactly four points each side") << QStringLiteral("Headers") << 8.0 << true;
    QTest::newRow("plenty of room") << QStringLiteral("Body") << 40.0 << true;
    QTest::newRow("one point short") << QStringLiteral("Headers") << 7.0 << false;
    QTest::newRow("far too wide") << QStringLiteral("A much longer title") << -60.0 << false;
}

void TestButtonCells::titleShrinksToFit()
{
    QFETCH(QString, title);
    QFETCH(double, spare);
    QFETCH(bool, keepsSize);
    const QFont font = baseFont();
    // The frame width is the title's own advance plus the spare, so each row's margin is exact
    // whatever face is picked.
    const QRectF frame(0, 0, QFontMetricsF(font).horizontalAdvance(title) + spare, 22);
    // The two numbers after the frame are the side inset (4 per side, hence the 8.0 below) and the
    // top inset.
    const ButtonCell::TitleLayout layout = ButtonCell::layoutTitle(title, font, frame, 4.0, 0.0);
    if (keepsSize) {
        QCOMPARE(layout.font.pointSizeF(), 13.0);
        return;
    }
    const double size = layout.font.pointSizeF();
    QVERIFY(size < 13.0);
    // Sizes step down from 13 by 0.5, so the difference is a multiple of 0.5; for example, 11.5
    // gives 1.5.
    QCOMPARE(std::fmod(13.0 - size, 0.5), 0.0);
    QVERIFY(QFontMetricsF(layout.font).horizontalAdvance(title) + 8.0 <= frame.width());
    // Half a point larger must no longer fit, which shows the search stopped at the largest
    // fitting step rather than going lower.
    QFont larger = layout.font;
    larger.setPointSizeF(size + 0.5);
    QVERIFY(QFontMetricsF(larger).horizontalAdvance(title) + 8.0 > frame.width()); // the first size that fits
}

void TestButtonCells::titleIsCentredAndMovedByTopInset()
{
    const QFont font = baseFont();
    const QRectF frame(10, 20, 200, 30);
    const ButtonCell::TitleLayout centred = ButtonCell::layoutTitle(QStringLiteral("JSON"), font, frame, 4.0, 0.0);
    const QFontMetricsF metrics(font);
    // The returned rect keeps the full frame width of 200, but its x is where the text starts: 10
    // + (200 - advance) / 2.
    QCOMPARE(centred.rect.x(), 10 + (200 - metrics.horizontalAdvance(QStringLiteral("JSON"))) * 0.5);
    // The rect is centred vertically on the font height, so y = 20 + (30 - height) / 2, and its
    // height is exactly the font height.
    QCOMPARE(centred.rect.y(), 20 + (30 - metrics.height()) * 0.5);
    QCOMPARE(centred.rect.width(), 200.0);
    QCOMPARE(centred.rect.height(), metrics.height());
    const ButtonCell::TitleLayout moved = ButtonCell::layoutTitle(QStringLiteral("JSON"), font, frame, 4.0, 2.0);
    // A top inset of 2 moves only y, and by exactly the inset; x is unchanged.
    QCOMPARE(moved.rect.y() - centred.rect.y(), 2.0);
    QCOMPARE(moved.rect.x(), centred.rect.x());
}

void TestButtonCells::stateColours()
{
    ButtonCell button(QStringLiteral("Text"));
    button.setCheckable(true);
    // An unchecked button takes the widget palette's ButtonText colour, and a checked one turns
    // white for its navy fill.
    QCOMPARE(button.titleColor(), button.palette().color(QPalette::ButtonText));
    button.setChecked(true);
    QCOMPARE(button.titleColor(), QColor(Qt::white));
    // Disabled: gray, on the navy fill a gray light enough to read there.
    button.setEnabled(false);
    // A disabled checked title is a pure gray (saturation 0), never white, and still reaches a 3:1
    // contrast against navy.
    const QColor onFill = button.titleColor();
    QCOMPARE(onFill.hsvSaturation(), 0);
    QVERIFY(onFill != QColor(Qt::white));
    QVERIFY(Palette::contrastRatio(onFill, Palette::tarvex_navyColor()) >= 3.0);
    button.setChecked(false);
    // A disabled unchecked title falls back to a fixed mid gray, 0.5 in each channel.
    QCOMPARE(button.titleColor(), QColor::fromRgbF(0.5, 0.5, 0.5));
}

void TestButtonCells::checkedFillIsClippedToRoundCorners()
{
    ButtonCell button(QString {});
    // The button is flat and checkable, so the unchecked render paints no navy while the checked
    // render paints the fill.
    button.setFlat(true);
    button.setCheckable(true);
    button.resize(60, 24);
    QImage off(button.size(), QImage::Format_ARGB32);
    off.fill(Qt::transparent);
    button.render(&off, {}, {}, QWidget::DrawChildren);
    // The centre pixel (30,12) of the 60 by 24 button is not navy until the button is checked.
    QVERIFY(off.pixelColor(30, 12) != Palette::tarvex_navyColor());

    button.setChecked(true);
    QImage on(button.size(), QImage::Format_ARGB32);
    on.fill(Qt::transparent);
    button.render(&on, {}, {}, QWidget::DrawChildren);
    QCOMPARE(on.pixelColor(30, 12).rgb(), Palette::tarvex_navyColor().rgb());
    // At x=4 and mid height the pixel is still inside the rounded fill, while the corner pixel
    // (0,0) below stays fully transparent.
    QCOMPARE(on.pixelColor(4, 12).rgb(), Palette::tarvex_navyColor().rgb());
    QCOMPARE(on.pixelColor(0, 0).alpha(), 0); // outside the corner radius
}

void TestButtonCells::centeredTextRect_data()
{
    QTest::addColumn<QSizeF>("text");
    QTest::addColumn<QRectF>("frame");
    QTest::addColumn<QRectF>("expected");
    QTest::newRow("narrow title, 30 high cell") << QSizeF(40, 16) << QRectF(0, 0, 100, 25) << QRectF(30, 5.0, 40, 16);
    // A title wider than the frame is still centred, so x goes negative ((100 - 140) / 2 = -20),
    // but the rect's width is capped at the frame width of 100.
    QTest::newRow("wide title starts left of the cell")
        << QSizeF(140, 16) << QRectF(0, 0, 100, 25) << QRectF(-20, 5.0, 100, 16);
    QTest::newRow("frame origin counts") << QSizeF(40, 10) << QRectF(5, 7, 100, 20) << QRectF(35, 12.5, 40, 10);
    // An empty title collapses to a zero-width rect at the frame's horizontal centre, x = 50.
    QTest::newRow("empty title") << QSizeF(0, 16) << QRectF(0, 0, 100, 25) << QRectF(50, 5.0, 0, 16);
}

void TestButtonCells::centeredTextRect()
{
    QFETCH(QSizeF, text);
    QFETCH(QRectF, frame);
    QFETCH(QRectF, expected);
    QCOMPARE(CenteredButtonCell::centeredTextRect(text, frame, 0.5), expected);
}

void TestButtonCells::centeredDrawAnswersDrawnWidth()
{
    // The image only gives the painter a device to draw on; its pixels are never inspected.
    QImage image(100, 30, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(baseFont());
    const QRectF box(0, 0, 100, 25);
    const double tw = QFontMetricsF(painter.font()).horizontalAdvance(QStringLiteral("OK"));
    // drawTextCentered returns the width it drew: the full advance for a short title, the frame
    // width of 100 for a title clipped to the cell, and 0 for an empty string.
    QCOMPARE(CenteredButtonCell::drawTextCentered(painter, QStringLiteral("OK"), box, 0.5), tw);
    QCOMPARE(CenteredButtonCell::drawTextCentered(painter, QStringLiteral("A title far wider than the cell"), box, 0.5),
        100.0);
    QCOMPARE(CenteredButtonCell::drawTextCentered(painter, QString(), box, 0.5), 0.0);
}

TARVEX_TEST_MAIN(TestButtonCells)
#include "tst_buttoncells.moc"
