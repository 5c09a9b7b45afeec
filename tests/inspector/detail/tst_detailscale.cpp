/*
 * Checks that the placeholder image in the request and response detail panes is drawn from its
 * source at the doubled pixel size when the process runs at a scale factor of 2. Each data row
 * builds the split controller from the main storyboard, shows it, and finds the pane's placeholder
 * view by object name. It grabs the view, crops the square the image fills, and compares each
 * pixel's ink coverage with the alpha of the source read at twice the image side. main sets the
 * scale factor and the 96 dpi attribute before QApplication is built, so the application starts
 * with them.
 */
#include "inspector/detail/DetailScenes.h"
#include "inspector/detail/DetailSplitController.h"
#include "inspector/detail/DetailViewController.h"
#include "inspector/detail/PlaceholderImageView.h"
#include "platform/ui/Storyboard.h"
#include "tests/support/NamedChild.h"
#include "tests/support/TestMain.h"

#include <QImageReader>
#include <QStyle>

using namespace tarvex;
using tarvex::test::namedChild;

namespace {

// Finds the pane's DetailViewController by object name under the split, then the placeholder view
// inside that controller's view; returns null when no controller of that name is found.
PlaceholderImageView *placeholderImageView(QObject *split, const QString &pane)
{
    auto *controller = namedChild<DetailViewController>(split, pane);
    return controller ? namedChild<PlaceholderImageView>(controller->view(), QStringLiteral("placeholderImageView"))
                      : nullptr;
}

} // namespace

// The detail area on a screen at twice the density: the process runs with a scale factor of 2.
class TestDetailScale : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the data rows, so the scenes are registered before Storyboard::main() is
    // asked for the split controller.
    void initTestCase() { registerDetailScenes(); }
    void placeholderImagesAreSharp_data();
    void placeholderImagesAreSharp();
};

// Each row pairs a pane's object name with the resource image expected in that pane.
void TestDetailScale::placeholderImagesAreSharp_data()
{
    QTest::addColumn<QString>("pane");
    QTest::addColumn<QString>("asset");
    QTest::newRow("request") << "requestDetailController"
                             << "cloud_upload";
    QTest::newRow("response") << "responseDetailController"
                              << "cloud_download";
}

// On screen the image has the detail of its source drawn at 128 pixels, not that of a 64-pixel bitmap
// blown up.
void TestDetailScale::placeholderImagesAreSharp()
{
    QFETCH(QString, pane);
    QFETCH(QString, asset);
    // The unique_ptr owns the controller, so it is deleted at the end of each data row.
    std::unique_ptr<DetailSplitController> split(
        Storyboard::main().instantiate<DetailSplitController>(QStringLiteral("DetailSplitController")));
    QVERIFY(split);
    split->view()->resize(500, 800);
    split->view()->show();
    QVERIFY(QTest::qWaitForWindowExposed(split->view()));
    // Confirms that the scale factor set in main took effect; the doubling of coordinates below
    // depends on it.
    QCOMPARE(split->view()->devicePixelRatioF(), 2.0);
    PlaceholderImageView *view = placeholderImageView(split.get(), pane);
    QVERIFY(view && view->isVisible());

    const int side = PlaceholderImageView::imageSide;
    // Converting to ARGB32 makes pixel() return packed ARGB values whatever format the grab came
    // in.
    const QImage grabbed = view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(grabbed.devicePixelRatio(), 2.0);
    // Places a side-by-side square in the view's contents rectangle under the view's alignment, in
    // logical units.
    const QRect area = QStyle::alignedRect(Qt::LeftToRight, view->alignment(), QSize(side, side), view->contentsRect());
    // Logical coordinates become device pixels: a 64-point square at (10, 20) becomes a 128-pixel
    // square at (20, 40).
    const QImage shown = grabbed.copy(QRect(area.topLeft() * 2, area.size() * 2));

    QImageReader reader(QStringLiteral(":/images/") + asset);
    // Decoding at twice the side renders the source at the device size, giving the sharp reference
    // the shown image must match.
    reader.setScaledSize(QSize(2 * side, 2 * side));
    const QImage source = reader.read().convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!source.isNull());
    // The grab is opaque: how far a pixel lies from the background toward the ink is the ink's cover.
    const int background = qGray(grabbed.pixel(0, 0));
    int ink = background;
    // The ink grey comes from the last fully opaque source pixel, because each later pixel
    // overwrites the one before.
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            if (qAlpha(source.pixel(x, y)) == 255)
                ink = qGray(source.pixel(x, y));
        }
    }
    // Requires more than 40 grey levels between ink and background, so the division in the
    // coverage below has a usable denominator.
    QVERIFY(std::abs(ink - background) > 40);
    int differing = 0;
    int inked = 0;
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            // For example, with background 255, ink 55 and a shown grey of 155, cover is (155 −
            // 255) / (55 − 255) = 0.5.
            const double cover = double(qGray(shown.pixel(x, y)) - background) / double(ink - background);
            const double expected = qAlpha(source.pixel(x, y)) / 255.0;
            inked += expected > 0 ? 1 : 0;
            // A pixel counts as differing when its coverage is more than 0.25 away from the source
            // alpha as a fraction.
            differing += std::abs(cover - expected) > 0.25 ? 1 : 0;
        }
    }
    QVERIFY(inked > 0);
    // Fewer than one in 25 inked pixels may differ: with 1000 inked pixels, at most 39 may differ.
    // The message reports both counts.
    QVERIFY2(differing * 25 < inked, qPrintable(QStringLiteral("%1 of %2").arg(differing).arg(inked)));
}

int main(int argc, char **argv)
{
    tarvex::test::prepareEnvironment();
    // The scale factor must be in the environment before QApplication is built, so every window
    // gets a device pixel ratio of 2.
    qputenv("QT_SCALE_FACTOR", "2");
    // Uses 96 dpi instead of the screen's own resolution.
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
    QApplication app(argc, argv);
    TestDetailScale test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_detailscale.moc"
