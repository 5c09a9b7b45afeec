/*
 * Qt data-driven tests for the appearance layer. Each palette colour is checked against expected
 * float RGB components. The same rows then drive checks that Palette::readableColor keeps a colour
 * on light surfaces and lifts it to the minimum contrast on dark ones. The font factories are
 * checked for requested weight, resolved family and fixed pitch. Each test slot pairs with a _data
 * slot that fills the table that QFETCH reads row by row.
 */
#include "appearance/Fonts.h"
#include "appearance/Palette.h"
#include "tests/support/TestMain.h"

#include <QFontInfo>

using namespace tarvex;

class TestAppearance : public QObject
{
    Q_OBJECT

private slots:
    void paletteComponents_data();
    void paletteComponents();
    void readableCounterparts_data();
    void readableCounterparts();
    void faces_data();
    void faces();
};

void TestAppearance::paletteComponents_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<double>("red");
    QTest::addColumn<double>("green");
    QTest::addColumn<double>("blue");
    // Components are compared with an absolute tolerance of 1e-4, so for example navy's red must
    // land between 0.3464 and 0.3466.
    QTest::newRow("navy") << Palette::tarvex_navyColor() << 0.3465 << 0.4938 << 0.6586;
    QTest::newRow("dark navy") << Palette::tarvex_darkNavyColor() << 0.1521 << 0.3023 << 0.4644;
    QTest::newRow("green") << Palette::tarvex_greenColor() << 0.161 << 0.5213 << 0.1337;
    QTest::newRow("dark green") << Palette::tarvex_darkGreenColor() << 0.1456 << 0.3688 << 0.1337;
    QTest::newRow("red") << Palette::tarvex_redColor() << 0.7586 << 0.2219 << 0.1693;
    QTest::newRow("dark red") << Palette::tarvex_darkRedColor() << 0.521 << 0.243 << 0.392;
    QTest::newRow("orange") << Palette::tarvex_orangeColor() << 0.771 << 0.3702 << 0.0308;
}

void TestAppearance::paletteComponents()
{
    QFETCH(QColor, color);
    QFETCH(double, red);
    QFETCH(double, green);
    QFETCH(double, blue);
    // QColor stores channels at limited precision, so an absolute tolerance is used instead of
    // exact equality on the float components.
    QVERIFY(qAbs(color.redF() - red) < 1e-4);
    QVERIFY(qAbs(color.greenF() - green) < 1e-4);
    QVERIFY(qAbs(color.blueF() - blue) < 1e-4);
    // Every palette colour must be fully opaque; the float literal matches the type alphaF
    // returns.
    QCOMPARE(color.alphaF(), 1.0f);
}

void TestAppearance::readableCounterparts_data()
{
    // The palette table is reused so that readability is checked for every palette colour.
    paletteComponents_data();
}

void TestAppearance::readableCounterparts()
{
    QFETCH(QColor, color);
    // These rows pin the ends of the contrast scale: black against white gives the maximum of 21,
    // and any colour against itself gives 1.
    QCOMPARE(Palette::contrastRatio(Qt::black, Qt::white), 21.0);
    QCOMPARE(Palette::contrastRatio(color, color), 1.0);
    // Made for light surfaces: kept there as they are, also on a light tint.
    QCOMPARE(Palette::readableColor(color, Qt::white), color);
    QCOMPARE(Palette::readableColor(color, QColor(0xdc, 0xe3, 0xea)), color);
    // On dark surfaces: a lighter colour of the same hue that stands out.
    for (const QColor surface : {QColor(0x1b, 0x1e, 0x20), QColor(0x35, 0x35, 0x35), QColor(Qt::black)}) {
        // For each of the three dark surfaces, down to pure black, the result must reach
        // Palette::minimumContrast, be no darker than the input and keep its HSV hue within 3
        // degrees.
        const QColor shown = Palette::readableColor(color, surface);
        QVERIFY(Palette::contrastRatio(shown, surface) >= Palette::minimumContrast);
        QVERIFY(shown.lightnessF() >= color.lightnessF());
        QVERIFY(qAbs(shown.hsvHue() - color.hsvHue()) <= 3);
    }
    // Already readable on a dark surface: unchanged.
    QCOMPARE(Palette::readableColor(QColor(0xf0, 0xf0, 0xf0), QColor(0x1b, 0x1e, 0x20)), QColor(0xf0, 0xf0, 0xf0));
}

void TestAppearance::faces_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<int>("weight");
    QTest::addColumn<bool>("fixedPitch");
    // Rows use different sizes but only weight and pitch are checked; the expected weight is
    // stored as int so the column type stays plain.
    QTest::newRow("standard 14") << Fonts::tarvex_standardFontOfSize(14) << int(QFont::Normal) << false;
    QTest::newRow("medium 13") << Fonts::tarvex_mediumFontOfSize(13) << int(QFont::Medium) << false;
    QTest::newRow("light 11") << Fonts::tarvex_lightFontOfSize(11) << int(QFont::Light) << false;
    QTest::newRow("monospaced 13") << Fonts::monospacedFontOfSize(13) << int(QFont::Normal) << true;
}

void TestAppearance::faces()
{
    QFETCH(QFont, font);
    QFETCH(int, weight);
    QFETCH(bool, fixedPitch);
    // font.weight() is the weight that was requested, while the QFontInfo below reports the face
    // the font database actually matched.
    QCOMPARE(int(font.weight()), weight);
    const QFontInfo info(font);
    // Without Helvetica Neue or Monaco installed, the stand-ins must really be found, not a random face.
    QVERIFY2(info.family().contains(QLatin1String("Helvetica Neue")) || info.family().contains(QLatin1String("Inter"))
            || info.family().contains(QLatin1String("Monaco"))
            || info.family().contains(QLatin1String("DejaVu Sans Mono")),
        qPrintable(info.family()));
    // Only the monospaced factory must resolve to a fixed-pitch face; the three proportional
    // factories must not.
    QCOMPARE(info.fixedPitch(), fixedPitch);
}

// The moc include after the main macro supplies the Q_OBJECT code for this class, which is
// declared in a .cpp file.
TARVEX_TEST_MAIN(TestAppearance)
#include "tst_appearance.moc"
