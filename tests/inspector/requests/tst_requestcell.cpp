/*
 * A Qt Test suite for RequestCell: how a request and a response fill the method, path, time,
 * status and duration fields, which text, faces and colour each status code gets, what the status
 * phrase table holds, and how rows look once painted. Each pair of slots named X_data and X feeds
 * one table row at a time through QFETCH. The painting tests host rows the way the list does: a
 * QStandardItemModel whose items carry a request and a response in RequestListModel's roles, shown
 * by a RequestTableView with a RequestCellDelegate. The last slot uses the helpers in the
 * anonymous namespace to paint seeded random rows both plainly and from the delegate's cache, and
 * compares the two pixel for pixel.
 */
#include "appearance/Fonts.h"
#include "appearance/Palette.h"
#include "appearance/TableRowView.h"
#include "inspector/requests/RequestCell.h"
#include "inspector/requests/RequestCellDelegate.h"
#include "inspector/requests/RequestListModel.h"
#include "inspector/requests/RequestTableView.h"
#include "tests/inspector/PaletteFixtures.h"
#include "tests/inspector/RequestFixtures.h"
#include "tests/support/TestMain.h"

#include <QImage>
#include <QPainter>
#include <QStandardItemModel>

#include <functional>
#include <optional>
#include <random>

using namespace tarvex;
using namespace tarvex::test;

// Qt Test runs the private slots in declaration order, each on a freshly built RequestCell or
// list.
class TestRequestCell : public QObject
{
    Q_OBJECT

private slots:
    void requestFields_data();
    void requestFields();
    void noRequestKeepsTheStatus();
    void statusFields_data();
    void statusFields();
    void codeAndPhraseFaces();
    void noResponseAfterAResponseWaitsAgain();
    void statusCodeTextsTable();
    void paintsARow();
    void rowsReadUnderLightAndDarkPalettes_data();
    void rowsReadUnderLightAndDarkPalettes();
    void rowsPaintedFromCacheMatchThePlainPaint();
};

// Each row gives a method and address and what the cell must show. The path comes from the URL
// with percent escapes decoded and the query and fragment dropped. A bare host shows "/". An
// address that does not parse is shown unchanged. The NOTE method shows as "REMOTE NOTIFICATION"
// with an empty path. A null method and address show an empty method and "/".
void TestRequestCell::requestFields_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("shownMethod");
    QTest::addColumn<QString>("shownPath");
    QTest::newRow("path only of a full address") << "GET"
                                                 << "https://api.example.com/v1/users%20list?page=2#top"
                                                 << "GET"
                                                 << "/v1/users list";
    QTest::newRow("scheme and host alone") << "POST"
                                           << "https://api.example.com"
                                           << "POST"
                                           << "/";
    QTest::newRow("not a URL is shown whole") << "GET"
                                              << "http://exa mple.com/%zz"
                                              << "GET"
                                              << "http://exa mple.com/%zz";
    QTest::newRow("remote notification") << "NOTE"
                                         << "https://api.example.com/push"
                                         << "REMOTE NOTIFICATION"
                                         << "";
    QTest::newRow("no method, no path") << QString() << QString() << ""
                                        << "/";
}

void TestRequestCell::requestFields()
{
    QFETCH(QString, method);
    QFETCH(QString, address);
    QFETCH(QString, shownMethod);
    QFETCH(QString, shownPath);
    RequestCell cell;
    const RequestPtr request = makeRequest(QStringLiteral("u1"), method, address, 5);
    cell.setRequest(request);
    QCOMPARE(cell.methodTextField().stringValue, shownMethod);
    QCOMPARE(cell.pathTextField().stringValue, shownPath);
    // The expected time comes from formattedTime itself, so the check holds whatever format it
    // uses. The non-empty check stops the test from passing when both sides are empty.
    QCOMPARE(cell.timeTextField().stringValue, RequestCell::formattedTime(request->date()));
    QVERIFY(!cell.timeTextField().stringValue.isEmpty());
}

// Clearing the request empties only the method, path and time. Status and duration keep showing
// the last response, so setRequest and setResponse must update separate fields.
void TestRequestCell::noRequestKeepsTheStatus()
{
    RequestCell cell;
    cell.setRequest(makeRequest(QStringLiteral("u1"), QStringLiteral("GET"), QStringLiteral("/a"), 1));
    cell.setResponse(makeResponse(QStringLiteral("u1"), 200, 1.5));
    cell.setRequest(nullptr);
    QVERIFY(cell.methodTextField().stringValue.isEmpty());
    QVERIFY(cell.pathTextField().stringValue.isEmpty());
    QVERIFY(cell.timeTextField().stringValue.isEmpty());
    QCOMPARE(cell.statusCell().stringValue(), QStringLiteral("200 OK"));
    QCOMPARE(cell.durationTextField().stringValue, QStringLiteral("1.500s"));
}

// A null response shows WAITING... in navy with no duration. Code 0 shows FAILED in red and -100
// shows RECEIVED in navy, neither with a duration. Other codes show the code, plus a space and the
// phrase when the table has an entry. In these rows 99 and -5 are navy, 200, 299 and 306 green,
// 404 orange, and 503 and 600 red.
void TestRequestCell::statusFields_data()
{
    QTest::addColumn<bool>("hasResponse");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<double>("duration");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QString>("shownDuration");
    const QColor navy = Palette::tarvex_darkNavyColor();
    const QColor red = Palette::tarvex_redColor();
    const QColor green = Palette::tarvex_greenColor();
    const QColor orange = Palette::tarvex_orangeColor();
    QTest::newRow("waiting") << false << qint64(0) << 0.0 << "WAITING..." << navy << "";
    QTest::newRow("failed") << true << qint64(0) << 2.0 << "FAILED" << red << "";
    QTest::newRow("remote notification") << true << qint64(-100) << 2.0 << "RECEIVED" << navy << "";
    QTest::newRow("404") << true << qint64(404) << 1.5 << "404 Not Found" << orange << "1.500s";
    QTest::newRow("200") << true << qint64(200) << 0.25 << "200 OK" << green << "0.250s";
    // 306 is in the table with an empty phrase, so the separating space stays: "306 ".
    QTest::newRow("306 keeps its space") << true << qint64(306) << 0.0 << "306 " << green << "0.000s";
    // 299 is not in the table, so it shows with no space. A duration of 0.0004 rounds to three
    // decimals as "0.000s", just as 12.3456 in the next row becomes "12.346s".
    QTest::newRow("299 not in the table") << true << qint64(299) << 0.0004 << "299" << green << "0.000s";
    QTest::newRow("99") << true << qint64(99) << 12.3456 << "99" << navy << "12.346s";
    QTest::newRow("503") << true << qint64(503) << 1.0 << "503 Service Unavailable" << red << "1.000s";
    QTest::newRow("600") << true << qint64(600) << 1.0 << "600" << red << "1.000s";
    QTest::newRow("-5") << true << qint64(-5) << 1.0 << "-5" << navy << "1.000s";
}

void TestRequestCell::statusFields()
{
    QFETCH(bool, hasResponse);
    QFETCH(qint64, code);
    QFETCH(double, duration);
    QFETCH(QString, status);
    QFETCH(QColor, color);
    QFETCH(QString, shownDuration);
    RequestCell cell;
    cell.setRequest(makeRequest(QStringLiteral("u1"), QStringLiteral("GET"), QStringLiteral("/a"), 1));
    // Passing nullptr here is what puts the cell in its waiting state.
    cell.setResponse(hasResponse ? makeResponse(QStringLiteral("u1"), code, duration) : nullptr);
    QCOMPARE(cell.statusCell().stringValue(), status);
    QCOMPARE(cell.statusCell().tintColor(), color);
    const StyledText shown = cell.statusCell().attributedStringValue();
    // Every run of the styled status text carries the tint colour, so code and phrase differ only
    // in font.
    for (const TextRun &run : shown.runs())
        QCOMPARE(run.color, color);
    QCOMPARE(cell.durationTextField().stringValue, shownDuration);
    if (hasResponse)
        QCOMPARE(cell.colorForStatusCode(code), code == -100 ? Palette::tarvex_darkNavyColor() : color);
}

// For 404 the status splits into exactly two runs: the code in the standard 14-point face and the
// phrase, with its leading space, in the light 14-point face.
void TestRequestCell::codeAndPhraseFaces()
{
    RequestCell cell;
    cell.setResponse(makeResponse(QStringLiteral("u1"), 404, 1.5));
    const QList<TextRun> runs = cell.statusCell().attributedStringValue().runs();
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.at(0).text, QStringLiteral("404"));
    QCOMPARE(runs.at(0).font, Fonts::tarvex_standardFontOfSize(14));
    QCOMPARE(runs.at(1).text, QStringLiteral(" Not Found"));
    QCOMPARE(runs.at(1).font, Fonts::tarvex_lightFontOfSize(14));
}

// A later null response sends the status back to WAITING..., resets both the tint and the text
// colour to navy, and clears the duration. A reused cell therefore shows nothing of its earlier
// result.
void TestRequestCell::noResponseAfterAResponseWaitsAgain()
{
    RequestCell cell;
    cell.setResponse(makeResponse(QStringLiteral("u1"), 500, 3.0));
    QCOMPARE(cell.durationTextField().stringValue, QStringLiteral("3.000s"));
    cell.setResponse(nullptr);
    QCOMPARE(cell.statusCell().stringValue(), QStringLiteral("WAITING..."));
    QCOMPARE(cell.statusCell().tintColor(), Palette::tarvex_darkNavyColor());
    QCOMPARE(cell.statusCell().textColor(), Palette::tarvex_darkNavyColor());
    QVERIFY(cell.durationTextField().stringValue.isEmpty());
}

// The table has 41 entries. 306 maps to an empty phrase, which gives the trailing space seen
// above. 418 is absent, so a 418 response shows the bare code.
void TestRequestCell::statusCodeTextsTable()
{
    const auto &texts = RequestCell::statusCodeTexts();
    QCOMPARE(texts.size(), 41);
    QCOMPARE(texts.value(203), QStringLiteral("Non-Authoritative Information"));
    QCOMPARE(texts.value(414), QStringLiteral("Request-URI Too Long"));
    QCOMPARE(texts.value(505), QStringLiteral("Version Not Supported"));
    QVERIFY(texts.contains(306) && texts.value(306).isEmpty());
    QVERIFY(!texts.contains(418));
}

// Paints one 404 row into a white image 400 pixels wide and one row high. It samples the pixel at
// the top centre of the status frame that layout reports for the same rect. That pixel's red
// channel must lie within 3 of the orange palette colour, so the pill's edge is painted in the 404
// colour.
void TestRequestCell::paintsARow()
{
    RequestCell cell;
    cell.setRequest(makeRequest(QStringLiteral("u1"), QStringLiteral("GET"), QStringLiteral("/a"), 1));
    cell.setResponse(makeResponse(QStringLiteral("u1"), 404));
    QImage image(400, RequestCell::rowHeight, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    cell.paint(&painter, QRectF(0, 0, 400, RequestCell::rowHeight));
    painter.end();
    const QRectF pill = RequestCell::layout(QRectF(0, 0, 400, RequestCell::rowHeight)).status;
    const QColor edge = image.pixelColor(int(pill.center().x()), int(pill.top()));
    QVERIFY2(qAbs(edge.red() - Palette::tarvex_orangeColor().red()) < 4, qPrintable(edge.name()));
}

void TestRequestCell::rowsReadUnderLightAndDarkPalettes_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("selected");
    // The palette's own colours are made for light surfaces and are drawn as they are there.
    QTest::newRow("light palette") << false << false;
    QTest::newRow("light palette, selected row") << false << true;
    QTest::newRow("dark palette") << true << false;
    QTest::newRow("dark palette, selected row") << true << true;
}

// Paints five rows, one of each status kind, through the list's own table and delegate. Each shown
// field must reach a contrast of at least 3 against its row surface under the light palette, and 4
// under the dark. With a selection, only the selected first row is checked.
void TestRequestCell::rowsReadUnderLightAndDarkPalettes()
{
    QFETCH(bool, dark);
    QFETCH(bool, selected);
    // The optional engages a ScopedPalette only for dark rows. It stays in force until the slot
    // returns, covering the painting and the grab.
    std::optional<ScopedPalette> scheme;
    if (dark)
        scheme.emplace(darkPalette());
    const double required = dark ? 4.0 : 3.0;

    struct Row
    {
        RequestPtr request;
        ResponsePtr response;
    };
    // The rows cover waiting (null response), 404, 200, failed (code 0) and a remote notification
    // (NOTE with code -100 and an empty address).
    const QList<Row> rows {
        {makeRequest(QStringLiteral("w"), QStringLiteral("GET"), QStringLiteral("https://a.example/waiting/path"), 1),
            nullptr},
        {makeRequest(QStringLiteral("n"), QStringLiteral("DELETE"), QStringLiteral("https://a.example/not/found"), 2),
            makeResponse(QStringLiteral("n"), 404, 1.5)},
        {makeRequest(QStringLiteral("o"), QStringLiteral("POST"), QStringLiteral("https://a.example/ok"), 3),
            makeResponse(QStringLiteral("o"), 200)},
        {makeRequest(QStringLiteral("f"), QStringLiteral("PUT"), QStringLiteral("https://a.example/failed"), 4),
            makeResponse(QStringLiteral("f"), 0)},
        {makeRequest(QStringLiteral("r"), QStringLiteral("NOTE"), QString(), 5),
            makeResponse(QStringLiteral("r"), -100)},
    };
    // Each item holds one row's request and response in the roles RequestListModel defines.
    QStandardItemModel model;
    for (const Row &row : rows) {
        auto *item = new QStandardItem;
        item->setData(QVariant::fromValue(row.request), RequestListModel::RequestRole);
        item->setData(QVariant::fromValue(row.response), RequestListModel::ResponseRole);
        model.appendRow(item);
    }
    // Hosted as the application hosts them: its own table builds each row's style option.
    RequestTableView list;
    list.setFrameShape(QFrame::NoFrame);
    list.setRowHeight(RequestCell::rowHeight);
    list.setItemDelegate(new RequestCellDelegate(&list));
    list.setModel(&model);
    TableRowView::install(&list);
    list.resize(420, RequestCell::rowHeight * int(rows.size()));
    list.show();
    // The grab below needs the window on screen, and the test stops here if it is never exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // Only row 0 is selected; the loop below breaks after it in that case.
    if (selected)
        list.selectionModel()->select(model.index(0, 0), QItemSelectionModel::SelectCurrent);

    const QImage image = list.viewport()->grab().toImage();
    // The grab is in device pixels, while visualRect and layout give logical ones. The pixels
    // lambda scales a logical rect by the ratio and rounds outward. For example, at ratio 2 a 1×1
    // rect at (10,10) becomes a 2×2 rect at (20,20).
    const qreal scale = image.devicePixelRatio();
    auto pixels
        = [scale](const QRectF &rect) { return QRectF(rect.topLeft() * scale, rect.size() * scale).toAlignedRect(); };
    for (int row = 0; row < rows.size(); ++row) {
        if (selected && row > 0)
            break;
        const QRect rect = list.visualRect(model.index(row, 0));
        const RequestCell::Layout layout = RequestCell::layout(rect);
        // The surface colour is sampled two logical pixels in from the row's top-left corner. Its
        // lightness must fall below 128 exactly when the dark palette is on.
        const QColor surface = image.pixelColor(pixels(QRectF(rect.left() + 2, rect.top() + 2, 1, 1)).topLeft());
        QCOMPARE(surface.lightness() < 128, dark);
        if (selected) {
            // The one selected look of both lists: the Highlight that the style paints a device row in.
            const QColor highlight = list.palette().color(QPalette::Highlight);
            // Each channel of the selected surface may differ from the palette's Highlight by at
            // most 1.
            QVERIFY2(qAbs(surface.red() - highlight.red()) <= 1 && qAbs(surface.green() - highlight.green()) <= 1
                    && qAbs(surface.blue() - highlight.blue()) <= 1,
                qPrintable(surface.name() + QLatin1Char('/') + highlight.name()));
        }
        const struct
        {
            const char *name;
            QRectF frame;
        } fields[] = {{"method", layout.method}, {"path", layout.path}, {"status", layout.status},
            {"time", layout.time}, {"duration", layout.duration}};
        // Fields the cell leaves empty are skipped. The NOTE row shows no path. A row with no
        // response, or with a code of 0 or below, shows no duration.
        for (const auto &field : fields) {
            if (QLatin1String(field.name) == QLatin1String("path")
                && rows.at(row).request->method() == QLatin1String("NOTE"))
                continue;
            if (QLatin1String(field.name) == QLatin1String("duration")
                && (!rows.at(row).response || rows.at(row).response->statusCode() <= 0))
                continue;
            const double ink = strongestContrast(image, pixels(field.frame), surface);
            QVERIFY2(ink >= required,
                qPrintable(QStringLiteral("row %1, %2: contrast %3 against %4")
                               .arg(row)
                               .arg(QLatin1String(field.name))
                               .arg(ink)
                               .arg(surface.name())));
        }
    }
}

namespace {

// Rows of every kind a list shows: each method form, addresses short and long (elided), with spaces,
// tabs, line breaks, non-ASCII and right-to-left text, every status form and codes whose phrases
// do not fit the pill (shrunk), generated from a fixed seed.
QList<QPair<RequestPtr, ResponsePtr>> generatedRows(int count)
{
    // The fixed seed makes every run produce the same 240 rows, so a failure message points at the
    // same row each time. Changing the order or number of random() calls changes every row after
    // that point.
    std::mt19937 random(17);
    // pick indexes the list by the remainder of the next random number, so the list must not be
    // empty.
    auto pick = [&](const QStringList &from) { return from.at(int(random() % uint(from.size()))); };
    const QStringList methods {QStringLiteral("GET"), QStringLiteral("POST"), QStringLiteral("DELETE"),
        QStringLiteral("NOTE"), QStringLiteral("PaTcH"), QString(), QString::fromUtf8("\u00c9CRIRE")};
    const QStringList segments {QStringLiteral("v1"), QStringLiteral("items"), QStringLiteral("a b"),
        QStringLiteral("caf%C3%A9"), QString::fromUtf8("cafe\u0301"), QStringLiteral("tab\there"),
        QStringLiteral("line\nbreak"), QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd"), QStringLiteral("%20trailing%20"),
        QStringLiteral("averyveryverylongsegmentofanaddressthatneedseliding"), QStringLiteral("42")};
    // The codes cover failed, remote notification, codes with and without phrases, 306 with its
    // empty phrase, 418 missing from the table, and codes outside 100 to 599.
    const QList<qint64> codes {0, -100, 200, 204, 301, 306, 404, 407, 416, 418, 500, 505, 99, 600, -5};
    QList<QPair<RequestPtr, ResponsePtr>> rows;
    for (int i = 0; i < count; ++i) {
        // The third base does not parse as a URL, so its whole text is expected to show.
        QString path = pick({QStringLiteral("https://api.example.com"), QStringLiteral("http://x.io:8080"),
            QStringLiteral("not a url %zz")});
        // From 0 to 8 segments are appended.
        const int depth = int(random() % 9);
        for (int d = 0; d < depth; ++d)
            path += QLatin1Char('/') + pick(segments);
        // About one row in three gets a query and fragment, for example "?page=417#frag".
        if (random() % 3 == 0)
            path += QStringLiteral("?page=%1#frag").arg(random() % 1000);
        // The uuid is "g" followed by the index, so a request and its response share it and rows
        // never share one.
        const QString uuid = QStringLiteral("g%1").arg(i);
        const RequestPtr request = makeRequest(uuid, pick(methods), path, int(random() % 86400));
        ResponsePtr response;
        // About one row in five keeps a null response and shows as waiting. Durations are the
        // remainder divided by 997, from 0 to about 100.3; for example, 1994 gives 2.000s.
        if (random() % 5 != 0)
            response
                = makeResponse(uuid, codes.at(int(random() % uint(codes.size()))), double(random() % 100000) / 997.0);
        rows.append({request, response});
    }
    return rows;
}

// Returns an empty string when the images match. Otherwise it reports a size mismatch, or the
// first pixel in row-major order whose raw ARGB value differs, with the actual colour before the
// expected one.
QString firstDifference(const QImage &expected, const QImage &actual)
{
    if (expected.size() != actual.size())
        return QStringLiteral("sizes differ");
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            if (expected.pixel(x, y) != actual.pixel(x, y))
                return QStringLiteral("pixel %1,%2: %3 instead of %4")
                    .arg(x)
                    .arg(y)
                    .arg(
                        actual.pixelColor(x, y).name(QColor::HexArgb), expected.pixelColor(x, y).name(QColor::HexArgb));
        }
    }
    return {};
}

} // namespace

// The cached paint holds to the plain one, in the table the request list paints its rows in: rows
// painted cold and from the cache, then after a change of width, of palette and of a row's record, all
// pixel for pixel as the plain path paints them.
void TestRequestCell::rowsPaintedFromCacheMatchThePlainPaint()
{
    // 240 rows at 12 per screen give 20 screens per width.
    const QList<QPair<RequestPtr, ResponsePtr>> rows = generatedRows(240);
    QStandardItemModel model;
    for (const auto &[request, response] : rows) {
        auto *item = new QStandardItem;
        item->setData(QVariant::fromValue(request), RequestListModel::RequestRole);
        item->setData(QVariant::fromValue(response), RequestListModel::ResponseRole);
        model.appendRow(item);
    }
    RequestTableView list;
    list.setFrameShape(QFrame::NoFrame);
    list.setRowHeight(RequestCell::rowHeight);
    auto *delegate = new RequestCellDelegate(&list);
    list.setItemDelegate(delegate);
    list.setModel(&model);
    TableRowView::install(&list);
    list.resize(420, RequestCell::rowHeight * 12);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // Row 1 is selected, so the selected look is also compared between the plain and the cached
    // paint.
    list.selectionModel()->select(model.index(1, 0), QItemSelectionModel::SelectCurrent);

    // Switches the delegate between plain and cached painting before each grab of the viewport.
    auto grab = [&list](bool fromCache, RequestCellDelegate *rows) {
        rows->setPaintsFromCache(fromCache);
        return list.viewport()->grab().toImage();
    };
    // Every screen of the list: plain, then cold and again from the cache, at the current width and palette.
    auto compareScreens = [&](const char *when) {
        for (int top = 0; top < model.rowCount(); top += 12) {
            list.scrollTo(model.index(top, 0), QAbstractItemView::PositionAtTop);
            // The order matters. The plain grab is the reference, the first cached grab paints
            // with the cache cold, and the second repeats the same screen so it paints from what
            // the first left behind.
            const QImage plain = grab(false, delegate);
            const QImage cold = grab(true, delegate);
            const QImage warm = grab(true, delegate);
            QString difference = firstDifference(plain, cold);
            QVERIFY2(difference.isEmpty(),
                qPrintable(
                    QStringLiteral("%1, rows from %2, cold: %3").arg(QLatin1String(when)).arg(top).arg(difference)));
            difference = firstDifference(plain, warm);
            QVERIFY2(difference.isEmpty(),
                qPrintable(
                    QStringLiteral("%1, rows from %2, cached: %3").arg(QLatin1String(when)).arg(top).arg(difference)));
        }
    };
    compareScreens("420 wide");
    // The same screens are compared at widths both narrower and wider than 420.
    for (int width : {260, 333, 900}) {
        list.resize(width, list.height());
        compareScreens(qPrintable(QStringLiteral("%1 wide").arg(width)));
    }

    // The cache warm from one state, the next state painted from it and compared with the plain paint.
    auto compareAfter = [&](const char *when, const std::function<void()> &change) {
        list.scrollTo(model.index(0, 0), QAbstractItemView::PositionAtTop);
        delegate->setPaintsFromCache(true);
        (void)list.viewport()->grab();
        change();
        const QImage cached = list.viewport()->grab().toImage();
        const QImage plain = grab(false, delegate);
        const QString difference = firstDifference(plain, cached);
        QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("after %1: %2").arg(QLatin1String(when), difference)));
    };
    // The changes accumulate: each later case runs on the width, palette and records left by the
    // cases before it.
    compareAfter("a change of width", [&] { list.resize(480, list.height()); });
    compareAfter("a change of palette", [&] { list.setPalette(TableRowView::unemphasisedPalette(darkPalette())); });
    compareAfter("a response arriving", [&] {
        // Row 2 gets a 503 response under its own request's uuid, as if the response had just
        // arrived.
        model.item(2)->setData(
            QVariant::fromValue(makeResponse(rows.at(2).first->uuid(), 503, 1.25)), RequestListModel::ResponseRole);
    });
    compareAfter("another request in a row", [&] {
        model.item(3)->setData(QVariant::fromValue(makeRequest(QStringLiteral("other"), QStringLiteral("PUT"),
                                   QStringLiteral("https://api.example.com/replaced/path"), 7)),
            RequestListModel::RequestRole);
    });
    // ClearAndSelect moves the selection from row 1 to row 4, so both rows' cached look must
    // follow the change.
    compareAfter("another selection",
        [&] { list.selectionModel()->select(model.index(4, 0), QItemSelectionModel::ClearAndSelect); });
}

TARVEX_TEST_MAIN(TestRequestCell)
#include "tst_requestcell.moc"
