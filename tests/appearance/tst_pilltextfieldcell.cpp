/*
 * Tests for PillTextFieldCell, a text cell drawn as a rounded outline, optionally filled with its
 * tint. They cover its defaults and shrunkFontSize, which lowers a font size in half-point steps
 * until the text plus both side insets fits. They also cover fittedText, which applies that search
 * to multi-run StyledText using the first run's face, the text and cell size geometry, and border
 * and fill drawing probed pixel by pixel. The shrink search is driven through an injected
 * measuring callback, so widths are exact numbers rather than font metrics.
 */
#include "appearance/Fonts.h"
#include "appearance/Palette.h"
#include "appearance/PillTextFieldCell.h"
#include "tests/support/TestMain.h"

#include <QImage>
#include <QPainter>

using namespace tarvex;

namespace {

// Each channel, alpha included, is compared with a small tolerance, because antialiasing and
// premultiplied conversion can move a drawn pixel a few units away from the tint.
bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance && qAbs(a.alpha() - b.alpha()) <= tolerance;
}

// The cell is drawn into a transparent premultiplied image the size of the frame, then converted
// to plain ARGB so that pixelColor reads unpremultiplied values that can be compared with the
// tint.
QImage render(const PillTextFieldCell &cell, const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    cell.drawWithFrame(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    // The painter is ended first so that all drawing is finished before the converted copy is
    // made.
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class TestPillTextFieldCell : public QObject
{
    Q_OBJECT

private slots:
    void initialValues();
    void shrinking_data();
    void shrinking();
    void fittedTextTakesTheFirstFace();
    void textRect_data();
    void textRect();
    void cellSizeAddsTheSideInsets();
    void drawing_data();
    void drawing();
};

void TestPillTextFieldCell::initialValues()
{
    PillTextFieldCell cell;
    QVERIFY(cell.showsBorder());
    QVERIFY(!cell.showsFill());
    QCOMPARE(cell.topInset(), 0.0);
    // The default side inset is 4 per side, which the cell size test below confirms by turning
    // 50-wide bounds into 58.
    QCOMPARE(cell.sideInset(), 4.0);
    QCOMPARE(cell.tintColor(), Palette::tarvex_navyColor());
    QCOMPARE(pillTextCornerRadius, 4.0);
}

// Widths grow linearly with the size here (10 points of width per point of size), so the steps are plain.
void TestPillTextFieldCell::shrinking_data()
{
    QTest::addColumn<float>("start");
    QTest::addColumn<double>("frameWidth");
    QTest::addColumn<double>("sideInset");
    QTest::addColumn<float>("expected"); // 0: not shrunk

    // At 10 width per point, 14 points needs 140 plus 2 × 4 of insets, which is 148. So 148 fits
    // exactly, while 147.9 takes one half step to 13.5 (135 + 8 = 143).
    QTest::newRow("fits") << 14.0f << 200.0 << 4.0 << 0.0f;
    QTest::newRow("fits exactly") << 14.0f << 148.0 << 4.0 << 0.0f;
    QTest::newRow("half a point over") << 14.0f << 147.9 << 4.0 << 13.5f;
    // A frame of 138 leaves 130 for text, so 13 points (width 130) is the first half step that
    // fits.
    QTest::newRow("10 points too wide") << 14.0f << 138.0 << 4.0 << 13.0f;
    // Insets of 10 leave 128, so 12.5 (width 125) is chosen, because 13 (width 130) is still too
    // wide.
    QTest::newRow("wider side insets") << 14.0f << 148.0 << 10.0 << 12.5f;
    // When no size can fit, the search stops at minimumFontSize and returns that bound instead of
    // no value.
    QTest::newRow("frame narrower than the insets stops at the bound")
        << 14.0f << 6.0 << 4.0 << PillTextFieldCell::minimumFontSize;
    // A start size already at the bound gives no value, since there is nowhere lower to go.
    QTest::newRow("already at the bound") << PillTextFieldCell::minimumFontSize << 10.0 << 4.0 << 0.0f;
}

void TestPillTextFieldCell::shrinking()
{
    QFETCH(float, start);
    QFETCH(double, frameWidth);
    QFETCH(double, sideInset);
    QFETCH(float, expected);
    int measures = 0;
    // The second argument is the text width at the start size; the lambda counts its calls so the
    // test can bound the number of measurements.
    const auto size = PillTextFieldCell::shrunkFontSize(start, 10.0 * start, frameWidth, sideInset, [&](float s) {
        ++measures;
        return 10.0 * s;
    });
    if (expected == 0.0f) {
        QVERIFY(!size.has_value());
    } else {
        QVERIFY(size.has_value());
        QCOMPARE(*size, expected);
    }
    // Fewer than 40 measurements are allowed, which keeps the search from stepping through sizes
    // without end.
    QVERIFY(measures < 40);
}

void TestPillTextFieldCell::fittedTextTakesTheFirstFace()
{
    StyledText text(QStringLiteral("404"), Fonts::tarvex_standardFontOfSize(14), Palette::tarvex_orangeColor());
    text.append(QStringLiteral(" Not Found"), Fonts::tarvex_lightFontOfSize(14), Palette::tarvex_greenColor());
    // This is the width of the two-run text at 14 points; one frame below leaves exactly the 8
    // points of insets, and the other is 10 short.
    const qreal width = text.size().width();

    // With exactly 4 points to spare on each side the text fits, so it comes back equal and
    // unshrunk.
    QCOMPARE(PillTextFieldCell::fittedText(text, width + 8.0, 4.0), text);

    const StyledText fitted = PillTextFieldCell::fittedText(text, width - 10.0, 4.0);
    // Shrinking keeps the run split and the characters and changes only the fonts.
    QCOMPARE(fitted.runs().size(), 2);
    QCOMPARE(fitted.text(), text.text());
    const float size = PillTextFieldCell::layoutPointSize(fitted.runs().at(0).effectiveFont());
    QVERIFY(size < 14.0f);
    QCOMPARE(std::fmod(double(size) * 2.0, 1.0), 0.0); // half-point steps
    QVERIFY(fitted.size().width() + 8.0 <= width - 10.0);
    // Every run takes the first run's family and weight, so the light second run becomes standard
    // weight, while each run keeps its colour.
    for (const TextRun &run : fitted.runs()) {
        QCOMPARE(run.font->family(), text.runs().at(0).font->family());
        QCOMPARE(run.font->weight(), text.runs().at(0).font->weight());
        QCOMPARE(PillTextFieldCell::layoutPointSize(*run.font), size);
    }
    QCOMPARE(fitted.runs().at(1).color, Palette::tarvex_greenColor());

    const StyledText empty;
    // An empty text comes back unchanged even when the frame is narrower than the insets.
    QCOMPARE(PillTextFieldCell::fittedText(empty, 2.0, 4.0), empty);
}

void TestPillTextFieldCell::textRect_data()
{
    QTest::addColumn<QRectF>("frame");
    QTest::addColumn<QSizeF>("textSize");
    QTest::addColumn<double>("topInset");
    QTest::addColumn<QRectF>("expected");
    // Text x = frame.x + (frame.width - text.width) / 2 and y = frame.y + topInset + (frame.height
    // - text.height) / 2, and the rect keeps the frame's width and the text's height; here 30 =
    // (120 - 60) / 2 and 2 = (20 - 16) / 2.
    QTest::newRow("centred") << QRectF(0, 0, 120, 20) << QSizeF(60, 16) << 0.0 << QRectF(30, 2, 120, 16);
    QTest::newRow("offset frame") << QRectF(10, 5, 100, 30) << QSizeF(40, 10) << 0.0 << QRectF(40, 15, 100, 10);
    QTest::newRow("top inset moves the text")
        << QRectF(0, 0, 120, 20) << QSizeF(60, 16) << 2.0 << QRectF(30, 4, 120, 16);
}

void TestPillTextFieldCell::textRect()
{
    QFETCH(QRectF, frame);
    QFETCH(QSizeF, textSize);
    QFETCH(double, topInset);
    QFETCH(QRectF, expected);
    QCOMPARE(PillTextFieldCell::textRect(frame, textSize, topInset), expected);
}

void TestPillTextFieldCell::cellSizeAddsTheSideInsets()
{
    PillTextFieldCell cell;
    // The width grows by twice the side inset while the height is unchanged: 50 + 8 = 58, and with
    // an inset of 6, 50 + 12 = 62.
    QCOMPARE(cell.cellSizeForBounds(QSizeF(50, 17)), QSizeF(58, 17));
    cell.setSideInset(6);
    QCOMPARE(cell.cellSizeForBounds(QSizeF(50, 17)), QSizeF(62, 17));
}

void TestPillTextFieldCell::drawing_data()
{
    QTest::addColumn<bool>("border");
    QTest::addColumn<bool>("fill");
    QTest::addColumn<bool>("edgeTinted");
    QTest::addColumn<bool>("centreTinted");
    QTest::newRow("initial: outline only") << true << false << true << false;
    // Fill is painted only together with the border, so without a border nothing is tinted, not
    // even the centre.
    QTest::newRow("no border, fill ignored") << false << true << false << false;
    QTest::newRow("border and fill") << true << true << true << true;
}

void TestPillTextFieldCell::drawing()
{
    QFETCH(bool, border);
    QFETCH(bool, fill);
    QFETCH(bool, edgeTinted);
    QFETCH(bool, centreTinted);
    PillTextFieldCell cell;
    cell.setShowsBorder(border);
    cell.setShowsFill(fill);
    // A tint other than the default navy shows that tinted pixels really come from tintColor.
    cell.setTintColor(Palette::tarvex_redColor());
    const QImage image = render(cell, QSize(60, 20));
    const QColor tint = Palette::tarvex_redColor();
    QCOMPARE(near(image.pixelColor(30, 0), tint), edgeTinted); // inner half of the top line
    QCOMPARE(near(image.pixelColor(0, 10), tint), edgeTinted); // left line
    QCOMPARE(near(image.pixelColor(30, 10), tint), centreTinted);
    // The corners are rounded away.
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    // Without a border the top edge pixel must be fully transparent, not merely a different
    // colour.
    if (!edgeTinted)
        QCOMPARE(image.pixelColor(30, 0).alpha(), 0);
}

TARVEX_TEST_MAIN(TestPillTextFieldCell)
#include "tst_pilltextfieldcell.moc"
