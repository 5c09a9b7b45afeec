/*
 * Checks the status button and the cell that draws it. Static helpers place the pill and the two
 * text frames within a cell size. centeredTextRect and pillTextRect centre text with a vertical
 * offset. The styled texts, with their fonts and colours, are compared run by run. The pill's
 * ONLINE/OFFLINE state is checked against a fixed Clock, which cleanup releases after each case.
 * Widget cases count paint events or grab pixels to prove redraws, the outline's placement, and
 * contrast on a dark palette.
 */
#include "appearance/Fonts.h"
#include "appearance/Palette.h"
#include "inspector/window/StatusButton.h"
#include "inspector/window/StatusButtonCell.h"
#include "platform/Clock.h"
#include "tests/inspector/DeviceFixtures.h"
#include "tests/inspector/PaletteFixtures.h"
#include "tests/support/TestMain.h"

#include <QPainter>

using namespace tarvex;
using namespace tarvex::test;

namespace {

// Counts the paint events that reach a button.
class CountingButton : public StatusButton
{
public:
    // Raised by every paintEvent, so a case can tell that a redraw happened without comparing
    // pixels.
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        ++paints;
        StatusButton::paintEvent(event);
    }
};

} // namespace

class TestStatusButton : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void frames_data();
    void frames();
    void centeredText_data();
    void centeredText();
    void pillTextRect_data();
    void pillTextRect();
    void drawTextCenteredReturnsDrawnWidth();
    void onlineStateFollowsTheStore_data();
    void onlineStateFollowsTheStore();
    void texts();
    void buttonPushesDeviceAndRedrawsEverySecond();
    void paintsPillOutlineInItsColour();
    void pillReadsOnADarkPalette();
};

void TestStatusButton::cleanup()
{
    Clock::release();
}

void TestStatusButton::frames_data()
{
    QTest::addColumn<QSizeF>("cell");
    QTest::addColumn<QRectF>("pill");
    QTest::addColumn<QRectF>("deviceText");
    QTest::addColumn<QRectF>("waitingText");
    // In these rows the pill is 50 wide and ends 5 before the right edge (300 - 5 - 50 = 245),
    // with y 6 and height cell - 12. The device text runs from 60 to 5 before the pill (300 - 120
    // = 180 wide). The waiting text is inset 10 on each side. Both text frames are cell height - 5
    // tall.
    QTest::newRow("300x30") << QSizeF(300, 30) << QRectF(245, 6, 50, 18) << QRectF(60, 0, 180, 25)
                            << QRectF(10, 0, 280, 25);
    QTest::newRow("420x30") << QSizeF(420, 30) << QRectF(365, 6, 50, 18) << QRectF(60, 0, 300, 25)
                            << QRectF(10, 0, 400, 25);
    QTest::newRow("200x24") << QSizeF(200, 24) << QRectF(145, 6, 50, 12) << QRectF(60, 0, 80, 19)
                            << QRectF(10, 0, 180, 19);
}

void TestStatusButton::frames()
{
    QFETCH(QSizeF, cell);
    QFETCH(QRectF, pill);
    QFETCH(QRectF, deviceText);
    QFETCH(QRectF, waitingText);
    QCOMPARE(StatusButtonCell::pillFrame(cell), pill);
    QCOMPARE(StatusButtonCell::deviceTextFrame(cell), deviceText);
    QCOMPARE(StatusButtonCell::waitingTextFrame(cell), waitingText);
}

void TestStatusButton::centeredText_data()
{
    QTest::addColumn<QSizeF>("text");
    QTest::addColumn<QRectF>("frame");
    QTest::addColumn<double>("offset");
    QTest::addColumn<QRectF>("drawn");
    // "fits": x = 60 + (180 - 100) / 2 = 100 and y = (25 - 15) / 2 + 0.5 = 5.5. The offset is
    // added to the centred y, and the width stays the text's.
    QTest::newRow("fits") << QSizeF(100, 15) << QRectF(60, 0, 180, 25) << 0.5 << QRectF(100, 5.5, 100, 15);
    // A wider text is still centred on its own width (0 + (80 - 100) / 2 = -10), but the width is
    // clamped to the frame's 80.
    QTest::newRow("wider than frame") << QSizeF(100, 15) << QRectF(0, 0, 80, 25) << 0.0 << QRectF(-10, 5, 80, 15);
    QTest::newRow("device text too wide") << QSizeF(200, 16) << QRectF(60, 0, 180, 25) << 0.5 << QRectF(50, 5, 180, 16);
    // The origin is added: x = 10 + (40 - 20) / 2 = 20 and y = 20 + (30 - 10) / 2 - 1.5 = 28.5.
    QTest::newRow("frame origin counts") << QSizeF(20, 10) << QRectF(10, 20, 40, 30) << -1.5
                                         << QRectF(20, 28.5, 20, 10);
}

void TestStatusButton::centeredText()
{
    QFETCH(QSizeF, text);
    QFETCH(QRectF, frame);
    QFETCH(double, offset);
    QFETCH(QRectF, drawn);
    QCOMPARE(StatusButtonCell::centeredTextRect(text, frame, offset), drawn);
}

void TestStatusButton::pillTextRect_data()
{
    QTest::addColumn<QSizeF>("text");
    QTest::addColumn<QRectF>("frame");
    QTest::addColumn<QRectF>("drawn");
    // Full pill width, text height, 1.5 above the vertically centred position.
    QTest::newRow("300x30 pill") << QSizeF(40, 14) << QRectF(245, 6, 50, 18) << QRectF(250, 6.5, 50, 14);
    // The 60-wide text gives x = 245 + (50 - 60) / 2 = 240, yet the width is still the pill's 50.
    // The y is 6 + (18 - 14) / 2 - 1.5 = 6.5 in both rows.
    QTest::newRow("text wider than pill") << QSizeF(60, 14) << QRectF(245, 6, 50, 18) << QRectF(240, 6.5, 50, 14);
}

void TestStatusButton::pillTextRect()
{
    QFETCH(QSizeF, text);
    QFETCH(QRectF, frame);
    QFETCH(QRectF, drawn);
    QCOMPARE(StatusButtonCell::pillTextRect(text, frame, -1.5), drawn);
}

void TestStatusButton::drawTextCenteredReturnsDrawnWidth()
{
    QImage image(400, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    StatusButtonCell cell;
    const StyledText text = StatusButtonCell::waitingText();
    const double natural = text.size().width();
    // Ensures the text is wider than 40, so the second call really has to narrow it.
    QVERIFY(natural > 40);
    // The return value is the width actually used: the natural width when the text fits, and the
    // frame's 40 when it does not.
    QCOMPARE(cell.drawTextCentered(&painter, text, QRectF(0, 0, 400, 30), 0.5), natural);
    QCOMPARE(cell.drawTextCentered(&painter, text, QRectF(0, 0, 40, 30), 0.5), 40.0);
}

void TestStatusButton::onlineStateFollowsTheStore_data()
{
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("color");
    // The boundary is 7 s after the device was last heard: 6900 ms still reads ONLINE in green,
    // while 7000 ms and more read OFFLINE in red.
    QTest::newRow("just heard") << 0ll << "ONLINE" << Palette::tarvex_greenColor();
    QTest::newRow("6.9 s") << 6900ll << "ONLINE" << Palette::tarvex_greenColor();
    QTest::newRow("7.0 s") << 7000ll << "OFFLINE" << Palette::tarvex_redColor();
    QTest::newRow("a minute") << 60000ll << "OFFLINE" << Palette::tarvex_redColor();
}

void TestStatusButton::onlineStateFollowsTheStore()
{
    QFETCH(qint64, elapsed);
    QFETCH(QString, text);
    QFETCH(QColor, color);
    // A fixed clock makes reportDevice record a known time, and advance then moves it by exactly
    // elapsed. cleanup releases it.
    Clock::setFixed(QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC));
    const DevicePtr device = reportDevice(makeDevice(QStringLiteral("iPhone")));
    Clock::advance(elapsed);
    const StatusButtonCell::Pill pill = StatusButtonCell::pillForDevice(device);
    QCOMPARE(pill.text, text);
    QCOMPARE(pill.color, color);

    // Never heard from, or no device at all: offline.
    QCOMPARE(StatusButtonCell::pillForDevice(makeDevice(QStringLiteral("silent"))).text, QStringLiteral("OFFLINE"));
}

void TestStatusButton::texts()
{
    const DevicePtr device = makeDevice(QStringLiteral("Anna's iPhone"), QStringLiteral("Shop"));
    const StyledText text = StatusButtonCell::deviceText(device);
    // The second argument comes first, then " - ", then the device name. The three runs are medium
    // 13 for the first piece, the default face for the separator, and standard 13 for the name.
    QCOMPARE(text.text(), QStringLiteral("Shop - Anna's iPhone"));
    QVERIFY(text.truncatesTail());
    const QList<TextRun> runs = text.runs();
    QCOMPARE(runs.size(), 3);
    QCOMPARE(runs.at(0).font, Fonts::tarvex_mediumFontOfSize(13.0));
    QVERIFY(!runs.at(1).font.has_value()); // the separator is drawn in the default face
    QCOMPARE(runs.at(2).font, Fonts::tarvex_standardFontOfSize(13.0));
    // Neither name run carries its own colour.
    QVERIFY(!runs.at(0).color && !runs.at(2).color);

    // Unset names draw as empty pieces around the separator.
    auto unnamed = std::make_shared<Device>();
    QCOMPARE(StatusButtonCell::deviceText(unnamed).text(), QStringLiteral(" - "));

    QCOMPARE(StatusButtonCell::waitingText().text(), QStringLiteral("Waiting for devices..."));
    QCOMPARE(StatusButtonCell::waitingText().runs().at(0).font, Fonts::tarvex_standardFontOfSize(13.0));

    const StyledText pill = StatusButtonCell::pillText(QStringLiteral("ONLINE"), Palette::tarvex_greenColor());
    // Only the pill text sets a colour, the one passed in, with the light 11-point face.
    QCOMPARE(pill.runs().at(0).font, Fonts::tarvex_lightFontOfSize(11.0));
    QCOMPARE(*pill.runs().at(0).color, Palette::tarvex_greenColor());
}

void TestStatusButton::buttonPushesDeviceAndRedrawsEverySecond()
{
    CountingButton button;
    button.resize(300, 30);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    // From the first show the button redraws on a 1000 ms timer that is already running.
    QCOMPARE(button.updateTimer()->interval(), 1000);
    QVERIFY(button.updateTimer()->isActive());
    QVERIFY(!button.cell().device());

    // With the timer held, only the assignment itself can ask for the redraw.
    button.updateTimer()->stop();
    const DevicePtr device = makeDevice(QStringLiteral("iPad"));
    // Flushes pending paints first, so that before counts only what follows setDevice.
    QCoreApplication::processEvents();
    int before = button.paints;
    button.setDevice(device);
    QCOMPARE(button.cell().device(), device);
    QTRY_VERIFY_WITH_TIMEOUT(button.paints > before, 30000);

    before = button.paints;
    // Clearing the device asks for a redraw just as assigning one does.
    button.setDevice(nullptr);
    QVERIFY(!button.cell().device());
    QTRY_VERIFY_WITH_TIMEOUT(button.paints > before, 30000);

    button.updateTimer()->start();
    // Flushed again so that the following count waits for a timer tick, not for leftover paints.
    QCoreApplication::processEvents();
    before = button.paints;
    QTRY_VERIFY_WITH_TIMEOUT(button.paints > before, 30000); // the timer's own redraw
}

void TestStatusButton::paintsPillOutlineInItsColour()
{
    const DevicePtr device = reportDevice(makeDevice(QStringLiteral("iPhone")));
    StatusButtonCell cell;
    cell.setDevice(device);
    QImage image(300, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    // The frame's origin is not added: the pill stays at x = 245 whatever the frame's origin.
    cell.drawInteriorWithFrame(&painter, QRectF(7, 3, 300, 30), Qt::black);
    painter.end();

    const QColor green = Palette::tarvex_greenColor();
    // A tolerance of 40 per channel lets antialiased edge pixels match.
    auto near = [](QColor a, QColor b) {
        return qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 && qAbs(a.blue() - b.blue()) < 40;
    };
    // The visible line runs along the inner edge of the pill (x 245..246), not outside it.
    QVERIFY(near(image.pixelColor(245, 15), green));
    QVERIFY(near(image.pixelColor(244, 15), Qt::white));
    QVERIFY(near(image.pixelColor(270, 6), green));
    QVERIFY(near(image.pixelColor(270, 5), Qt::white));
    QVERIFY(near(image.pixelColor(294, 15), green));
    QVERIFY(near(image.pixelColor(295, 15), Qt::white));
}

void TestStatusButton::pillReadsOnADarkPalette()
{
    // The dark palette holds only for this scope.
    ScopedPalette scheme(darkPalette());
    StatusButton button;
    button.resize(300, 30);
    button.setDevice(reportDevice(makeDevice(QStringLiteral("iPhone"))));
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    const QImage image = button.grab().toImage();
    // The grab is in device pixels, so the pill frame is scaled by devicePixelRatio before
    // sampling.
    const qreal scale = image.devicePixelRatio();
    const QRectF pill = StatusButtonCell::pillFrame(QSizeF(button.size()));
    const QRect area = QRectF(pill.topLeft() * scale, pill.size() * scale).toAlignedRect();
    // A pixel 3 logical pixels inside the pill's top-left corner is taken as its surface, which
    // must be dark.
    const QColor surface = image.pixelColor(area.left() + int(3 * scale), area.top() + int(3 * scale));
    QVERIFY2(surface.lightness() < 128, qPrintable(surface.name()));
    // The strongest contrast that strongestContrast finds in the pill area against that surface
    // must reach 4.0, so the text reads on it.
    const double ink = strongestContrast(image, area, surface);
    QVERIFY2(ink >= 4.0, qPrintable(QString::number(ink) + QLatin1Char(' ') + surface.name()));
}

TARVEX_TEST_MAIN(TestStatusButton)
#include "tst_statusbutton.moc"
